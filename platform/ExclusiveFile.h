// Creating a new file without ever replacing one: "name.ext" when it is free,
// otherwise "name (2).ext", "name (3).ext" and so on.
#pragma once

#include <string>

struct TCreatedFile {
    int Fd = -1;       // open for reading and writing, close-on-exec; -1 on failure
    std::string Path;  // the name the file got
    int Error = 0;     // errno of the failure
};

// `path` with " (n)" before its extension (n >= 2); n < 2 gives `path` itself.
std::string NumberedPath(const std::string& path, int n);

// Creates `path` exclusively (O_EXCL), or the first free numbered name. A name
// taken by a symbolic link counts as taken.
TCreatedFile CreateExclusiveFile(const std::string& path, unsigned mode = 0644);

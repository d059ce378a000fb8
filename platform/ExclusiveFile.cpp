/*
 * Creates a file under a name nobody holds yet. The first free name is found by trying `path`,
 * then `path` numbered 2, 3 and so on, with an exclusive create for each.
 */
#include "platform/ExclusiveFile.h"

#include <cerrno>
#include <fcntl.h>

namespace {

constexpr int kMaxNumber = 100000;

}  // namespace

// Examples: "/r/take.wav" with 3 gives "/r/take (3).wav"; "/r/.cfg" with 2 gives "/r/.cfg (2)";
// "/a.b/x" with 2 gives "/a.b/x (2)".
std::string NumberedPath(const std::string& path, int n) {
    if (n < 2) return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    // No extension, or a name that only starts with a dot: the number goes at the end.
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

TCreatedFile CreateExclusiveFile(const std::string& path, unsigned mode) {
    TCreatedFile result;
    for (int n = 1; n <= kMaxNumber; ++n) {
        const std::string candidate = NumberedPath(path, n);
        // O_CREAT with O_EXCL fails with EEXIST on any existing name, a symbolic link included.
        const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0) {
            result.Fd = fd;
            result.Path = candidate;
            return result;
        }
        if (errno == EINTR) {
            // An interrupted open retries the same number.
            --n;
            continue;
        }
        result.Error = errno;
        // Any error other than EEXIST ends the search; when every name is taken, Fd stays -1 and
        // Error is EEXIST.
        if (errno != EEXIST) return result;
    }
    return result;
}

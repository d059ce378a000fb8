// How the process's heap is set up for long runs.
#pragma once

// Keeps the heap from growing over a long run: every allocation of 128 KiB or more
// (a loaded file, a resampling buffer, a frame of a view) gets pages of its own
// that go back to the system when freed. By default glibc raises that threshold
// after the first large free, and from then on such buffers come from the heap,
// which a play list of files of different lengths fragments more and more.
// Call once at start, before the threads.
void KeepHeapCompact();

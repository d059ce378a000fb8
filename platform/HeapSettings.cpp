#include "platform/HeapSettings.h"

#include <malloc.h>

void KeepHeapCompact() {
    // Setting the thresholds explicitly turns glibc's dynamic adjustment off.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // The free top of the heap is kept up to 1 MiB: a software GL renderer takes and
    // frees a few hundred KiB of it every frame, and a lower threshold gave that back
    // to the system and took it again twice a frame (a system call and fresh pages each).
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

#include "platform/HeapSettings.h"

#include <malloc.h>

void KeepHeapCompact() {
    // Setting the thresholds explicitly turns glibc's dynamic adjustment off.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
}

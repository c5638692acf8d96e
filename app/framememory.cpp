// SPDX-License-Identifier: MIT
#include "app/framememory.h"

#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

void keepFreedFrameMemory()
{
#ifdef __GLIBC__
    // Each frame's decoded image, raster and pixmap are a few hundred KiB:
    // from the heap rather than mmap, and up to 16 MiB of free heap is kept
    // rather than trimmed.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
#endif
}

// SPDX-License-Identifier: MIT
#pragma once

// Keeps the memory that one frame frees in the process for the next frame,
// instead of handing it back to the kernel and faulting it in again 20 times
// a second. Process-wide; called once, before the first frame.
void keepFreedFrameMemory();

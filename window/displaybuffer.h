// SPDX-License-Identifier: MIT
#pragma once

// 32-bit pixels (blue, green, red, 0) of the frame being shown; one block of
// DisplayBufferSize bytes per process, made and freed by the window.
extern unsigned char *displayBuffer;

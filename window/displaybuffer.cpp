// SPDX-License-Identifier: MIT
#include "window/displaybuffer.h"

unsigned char *displayBuffer = nullptr;

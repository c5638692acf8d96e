#include "window/displaybuffer.h"

unsigned char *displayBuffer = nullptr;

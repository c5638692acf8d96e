// SPDX-License-Identifier: MIT
#include "recorder/recorderstate.h"

// A raw pointer; nothing in this file deletes the writer.
cv::VideoWriter *videoWriter = nullptr;
bool recording = false;

// SPDX-License-Identifier: MIT
#pragma once

namespace cv {
class VideoWriter;
}

// The recorder's process-wide state; only VideoRecorder changes it.

// The open video writer; null while no file is open.
extern cv::VideoWriter *videoWriter;

// While true, every shown frame is also appended to the video file.
extern bool recording;

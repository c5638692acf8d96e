#pragma once

namespace cv {
class VideoWriter;
}

// Process-wide state shared by the window's slots.

// 327,680 bytes: a 320x256 frame of 32-bit pixels, room for the 320x240 one.
constexpr int DisplayBufferSize = 320 * 256 * 4;

// 32-bit pixels (blue, green, red, 0) of the frame being shown.
extern unsigned char *displayBuffer;

// The open video writer; null while no file is open.
extern cv::VideoWriter *videoWriter;

// While true, every shown frame is also appended to the video file.
extern bool recording;

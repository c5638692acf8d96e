// SPDX-License-Identifier: MIT
#pragma once

namespace cv {
class Mat;
}

// Where a frame pipeline hands its stamped frames besides the screen, such
// as a recording.
class FrameSink
{
public:
    virtual ~FrameSink() = default;

    // Whether the sink takes frames now. While it does, every image of a
    // delivery is a frame; otherwise only the newest one is processed.
    virtual bool takesFrames() const = 0;
    // A stamped frame: 8-bit, 3 channels in blue, green, red order, valid
    // only during the call.
    virtual void take(const cv::Mat &frame) = 0;
};

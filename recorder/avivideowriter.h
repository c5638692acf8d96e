#pragma once

#include <QString>

#include <opencv2/videoio.hpp>

#include <vector>

#include "recorder/avioutput.h"

// The video writer of a recording: motion-JPEG frames in an AVI file. Each
// frame is handed to the system as soon as it is written, so that a process
// killed while recording loses at most the frame it was writing. The frames
// are encoded by the image library's JPEG codec and stored by libavformat.
class AviVideoWriter : public cv::VideoWriter
{
public:
    AviVideoWriter(const QString &path, double framesPerSecond, const cv::Size &frameSize);
    ~AviVideoWriter() override;

    bool isOpened() const override;
    // Frames of another size or type than the writer's are not written.
    void write(cv::InputArray image) override;
    // Finishes the file: index, header counts.
    void release() override;

private:
    AviOutput output;
    cv::Size frameSize;
    std::vector<uchar> jpeg;
};

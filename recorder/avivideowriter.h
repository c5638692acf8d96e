// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <opencv2/videoio.hpp>

#include <vector>

#include "recorder/avioutput.h"

// Codes a 3-channel picture as the JPEG of a motion-JPEG frame.
bool encodeVideoFrame(cv::InputArray image, std::vector<uchar> &jpeg);

// The video writer of a recording: motion-JPEG frames in an AVI file, each in
// its slot of the file's timeline (one slot per frame duration). Each frame is
// handed to the system as soon as it is written, so that a process killed
// while recording loses at most the frame it was writing. The frames are
// encoded by the image library's JPEG codec and stored by libavformat.
class AviVideoWriter : public cv::VideoWriter
{
public:
    AviVideoWriter(const QString &path, double framesPerSecond, const cv::Size &frameSize);
    ~AviVideoWriter() override;

    bool isOpened() const override;
    // Appends the frame in the next free slot. Frames of another size or type
    // than the writer's are not written.
    void write(cv::InputArray image) override;
    // Appends a frame coded by encodeVideoFrame() in the given slot, which
    // comes after every slot written; false when the write failed.
    bool writeEncoded(const std::vector<uchar> &jpeg, long long slot);
    long long nextSlot() const { return output.nextSlot(); }
    // The size of the finished file, were this frame written in this slot.
    long long finishedSizeWith(const std::vector<uchar> &jpeg, long long slot) const;
    // Makes the file at least this many slots long: the last frame shows on.
    void extendTo(long long slotCount);
    // Finishes the file: index, header counts.
    void release() override;

private:
    AviOutput output;
    cv::Size frameSize;
    std::vector<uchar> jpeg;
};

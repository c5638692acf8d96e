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
    // comes after every slot written, and hands it to the system; false when
    // it did not reach the system whole.
    bool writeEncoded(const std::vector<uchar> &jpeg, long long slot);
    long long nextSlot() const { return output.nextSlot(); }
    // The size of the finished file, were this frame written in this slot.
    long long finishedSizeWith(const std::vector<uchar> &jpeg, long long slot) const;
    // The most slots the file may have, were it finished with a size of at
    // most this many bytes.
    long long slotsWithin(long long bytes) const;
    // Makes the file at least this many slots long: the last frame shows on.
    // False when the write failed.
    bool extendTo(long long slotCount);
    // Finishes the file: index, header counts; false when that failed. The
    // writer is closed either way.
    bool finish();
    void release() override;

private:
    AviOutput output;
    cv::Size frameSize;
    std::vector<uchar> jpeg;
};

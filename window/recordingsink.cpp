// SPDX-License-Identifier: MIT
#include "window/recordingsink.h"

#include "recorder/videorecorder.h"

RecordingSink::RecordingSink(QObject *parent)
    : QObject(parent)
{
}

bool RecordingSink::takesFrames() const
{
    // The recorder is asked on every frame, so frames reach it only while it records.
    return VideoRecorder::instance().isRecording();
}

void RecordingSink::take(const cv::Mat &frame)
{
    // The window answers this signal by updating frame keeping from the recorder's state.
    if (!VideoRecorder::instance().record(frame))
        emit recordingStopped();
}

// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include "frames/framesink.h"

// Hands a pipeline's stamped frames to the process's recorder while it
// records.
class RecordingSink : public QObject, public FrameSink
{
    Q_OBJECT

public:
    explicit RecordingSink(QObject *parent = nullptr);

    bool takesFrames() const override;
    void take(const cv::Mat &frame) override;

signals:
    // The recording had to stop: a write failed, the disk is nearly full,
    // or the next part could not be made.
    void recordingStopped();
};

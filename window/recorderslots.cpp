// SPDX-License-Identifier: MIT
#include "window/widget.h"

#include <QDir>

#include "recorder/videorecorder.h"
#include "stream/streamconnection.h"
#include "window/widgetform.h"

void Widget::on_record_clicked()
{
    if (!VideoRecorder::instance().startIn(QDir::current()))
        showStatus(tr("record error!"));
    followRecording();
}

void Widget::on_stoprecord_clicked()
{
    if (!VideoRecorder::instance().stop())
        showStatus(tr("record error!"));
    followRecording();
}

// While recording, a video stream delivers every picture it decodes.
void Widget::followRecording()
{
    connection->setKeepEveryFrame(VideoRecorder::instance().isRecording());
}

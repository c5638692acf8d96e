// SPDX-License-Identifier: MIT
#include "window/widget.h"

#include <QDir>
#include <QTime>

#include "recorder/videorecorder.h"
#include "window/widgetform.h"

void Widget::on_record_clicked()
{
    const QString name = freeRecordingName(QDir::current(), QTime::currentTime());
    if (!VideoRecorder::instance().start(name))
        showStatus(tr("record error!"));
}

void Widget::on_stoprecord_clicked()
{
    VideoRecorder::instance().stop();
}

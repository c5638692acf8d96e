// SPDX-License-Identifier: MIT
#include "window/widget.h"

#include <QDir>

#include "recorder/videorecorder.h"
#include "window/widgetform.h"

void Widget::on_record_clicked()
{
    if (!VideoRecorder::instance().startIn(QDir::current()))
        showStatus(tr("record error!"));
}

void Widget::on_stoprecord_clicked()
{
    if (!VideoRecorder::instance().stop())
        showStatus(tr("record error!"));
}

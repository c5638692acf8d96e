#include "window/widget.h"

#include <QMutexLocker>
#include <QTcpSocket>

#include "frames/framepipeline.h"
#include "stream/streamopener.h"

void Widget::read()
{
    QMutexLocker lock(&bufferMutex);
    const QList<QByteArray> images = cutter.cut(opener->streamBytes(socket->readAll()));
    for (const QByteArray &image : images)
        pipeline->process(image);
}

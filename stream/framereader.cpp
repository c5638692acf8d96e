#include "window/widget.h"

#include <QMutexLocker>
#include <QTcpSocket>

#include "frames/framepipeline.h"
#include "stream/streamopener.h"
#include "window/sharedstate.h"

void Widget::read()
{
    QMutexLocker lock(&bufferMutex);
    QList<QByteArray> images = cutter.cut(opener->streamBytes(socket->readAll()));
    // Each image is a frame of the recording; on screen only the newest would be seen.
    if (!recording && images.size() > 1)
        images.remove(0, images.size() - 1);
    for (const QByteArray &image : std::as_const(images))
        pipeline->process(image);
}

#include "window/widget.h"

#include <QList>
#include <QMutexLocker>
#include <QTcpSocket>

#include "frames/framepipeline.h"
#include "window/sharedstate.h"

void Widget::read()
{
    QMutexLocker lock(&bufferMutex);
    cutter.append(socket->readAll());
    QList<QByteArray> images;
    for (QByteArray image = cutter.nextImage(); !image.isEmpty(); image = cutter.nextImage())
        images.append(image);
    // Each image is a frame of the recording; on screen only the newest would be seen.
    if (!recording && images.size() > 1)
        images.remove(0, images.size() - 1);
    for (const QByteArray &image : std::as_const(images))
        pipeline->process(image);
    cutter.compact();
}

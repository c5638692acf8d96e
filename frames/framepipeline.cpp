// SPDX-License-Identifier: MIT
#include "frames/framepipeline.h"

#include <QDateTime>
#include <QImage>
#include <QTime>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "frames/framedecoder.h"
#include "frames/framesink.h"
#include "frames/framesize.h"
#include "frames/raster.h"
#include "frames/rasterconversions.h"

// An empty raster, such as the 0x0 one made for an image that did not decode, gets no text.
// Otherwise the text is drawn onto the raster's own pixels through a Mat header that shares them,
// with its baseline 30 pixels below the top edge.
void stampTime(IplImage *raster, const QTime &time)
{
    if (raster->width == 0 || raster->height == 0)
        return;
    const std::string text = time.toString(Qt::TextDate).toLatin1().toStdString();
    cv::Mat view = cv::cvarrToMat(raster, false);
    cv::putText(view, text, cv::Point(0, 30), cv::FONT_HERSHEY_COMPLEX, 1.0,
                cv::Scalar(255, 0, 0, 0), 1, cv::LINE_8, false);
}

FramePipeline::FramePipeline(unsigned char *displayBuffer, FrameSink *sink, QObject *parent)
    : QObject(parent)
    , displayBuffer(displayBuffer)
    , sink(sink)
{
}

void FramePipeline::processDelivery(const QList<QByteArray> &images)
{
    // While the sink takes frames, the loop starts at index 0. Otherwise it starts at the last
    // index: 3 images start at 2, and an empty list starts at 0 and runs no pass.
    const bool everyImage = sink && sink->takesFrames();
    for (qsizetype i = everyImage ? 0 : qMax<qsizetype>(images.size() - 1, 0); i < images.size(); ++i)
        process(images.at(i));
}

void FramePipeline::process(const QByteArray &image)
{
    const QImage decoded = decodeFrame(image);
    // The raster has the decoded size, so a null image gives a 0x0 raster. passOn shows that
    // raster as a null picture and never hands it to the sink. RasterPtr releases the raster when
    // this call ends.
    RasterPtr raster(cvCreateImage(cvSize(decoded.width(), decoded.height()), IPL_DEPTH_8U, 3));
    QImageToIplImage(decoded, raster.get());
    passOn(raster.get(), QTime::currentTime());
}

void FramePipeline::processPicture(QImage picture, const QDateTime &arrived)
{
    if (picture.format() != QImage::Format_BGR888)
        picture = picture.convertToFormat(QImage::Format_BGR888);
    // A header on the stack that points into the picture's rows and owns no pixels. It and the
    // pixels it points to live only for this call.
    IplImage raster;
    cvInitImageHeader(&raster, cvSize(picture.width(), picture.height()), IPL_DEPTH_8U, 3);
    // The raster takes the picture's rows as they are; bits() makes the
    // pixels this pass's own.
    if (!picture.isNull())
        cvSetData(&raster, picture.bits(), int(picture.bytesPerLine()));
    passOn(&raster, arrived.time());
}

void FramePipeline::passOn(IplImage *raster, const QTime &time)
{
    // Stamping comes before both show and the sink, so the screen and the frame handed on carry
    // the same time text.
    stampTime(raster, time);
    show(raster);
    // A picture that did not decode is no frame.
    if (sink && sink->takesFrames() && raster->width > 0 && raster->height > 0)
        sink->take(cv::cvarrToMat(raster, false));
}

void FramePipeline::show(const IplImage *raster)
{
    // Four bytes for each raster pixel. A 320x240 raster needs 307200 bytes, which fits the
    // 327680-byte buffer. A 640x480 raster needs 1228800 bytes and is shown as a null picture.
    const qint64 bytes = qint64(raster->width) * raster->height * 4;
    if (!displayBuffer || bytes > DisplayBufferSize || bytes == 0) {
        emit frameReady(QImage());
        return;
    }
    // The QImage wraps the buffer without copying, and IplImageToQImage fills its rows in place.
    QImage display(displayBuffer, raster->width, raster->height, QImage::Format_RGB32);
    IplImageToQImage(raster, &display, displayBuffer, 0.0, 0.0);
    emit frameReady(display);
}

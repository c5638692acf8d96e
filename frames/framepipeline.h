// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>

struct _IplImage;
typedef struct _IplImage IplImage;
class QDateTime;
class QTime;
class VideoRecorder;

// Draws the time of day in blue into the raster's upper-left corner.
void stampTime(IplImage *raster, const QTime &time);

// Turns one cut JPEG image, or a picture decoded from a video stream, into
// the stamped picture for the screen and, while its recorder records, into
// the next frame of the video.
class FramePipeline : public QObject
{
    Q_OBJECT

public:
    // The pictures are drawn into displayBuffer (DisplayBufferSize bytes, or
    // null: nothing is shown); the frames go to the recorder, or nowhere.
    FramePipeline(unsigned char *displayBuffer, VideoRecorder *recorder, QObject *parent = nullptr);

    // Emits frameReady() with the stamped picture, then records the frame.
    void process(const QByteArray &image);
    // The images of one delivery, oldest first: each one while recording,
    // since each is a frame of the video; else only the newest, the one that
    // would be seen.
    void processDelivery(const QList<QByteArray> &images);
    // A picture decoded from a video stream (BGR888, as RtspStream delivers
    // it), stamped with the time it arrived; it takes the JPEG image's road
    // from the raster on. The raster is the picture's pixels, or, while the
    // caller still shares them (a signal's sender does), one copy of them.
    // Its size should be decodedSizeFor() of the stream's; a larger one
    // shows no picture.
    void processPicture(QImage picture, const QDateTime &arrived);

signals:
    // The picture to show: 32-bit pixels over the display buffer, valid only
    // while the signal is delivered; a null image when the cut image does not
    // decode. Emitted before the frame goes to the recorder.
    void frameReady(const QImage &display);
    // The recording had to stop because its disk is nearly full.
    void recordingStopped();

private:
    void show(const IplImage *raster);
    void stampShowAndRecord(IplImage *raster, const QTime &time);

    unsigned char *const displayBuffer;
    VideoRecorder *const recorder;
};

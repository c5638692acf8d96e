// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

struct _IplImage;
typedef struct _IplImage IplImage;
class QImage;
class QTime;
class VideoRecorder;

// Draws the time of day in blue into the raster's upper-left corner.
void stampTime(IplImage *raster, const QTime &time);

// Turns one cut JPEG image into the stamped picture for the screen and,
// while its recorder records, into the next frame of the video.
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

signals:
    // The picture to show: 32-bit pixels over the display buffer, valid only
    // while the signal is delivered; a null image when the cut image does not
    // decode. Emitted before the frame goes to the recorder.
    void frameReady(const QImage &display);
    // The recording had to stop because its disk is nearly full.
    void recordingStopped();

private:
    void show(const IplImage *raster);

    unsigned char *const displayBuffer;
    VideoRecorder *const recorder;
};

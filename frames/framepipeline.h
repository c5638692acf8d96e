#pragma once

#include <QObject>

struct _IplImage;
typedef struct _IplImage IplImage;
class QByteArray;
class QImage;
class QTime;

// Draws the time of day in blue into the raster's upper-left corner.
void stampTime(IplImage *raster, const QTime &time);

// Turns one cut JPEG image into the stamped picture for the screen and,
// while recording, into the next frame of the video.
class FramePipeline : public QObject
{
    Q_OBJECT

public:
    explicit FramePipeline(QObject *parent = nullptr);

    // Emits frameReady() with the stamped picture, then records the frame.
    void process(const QByteArray &image);

signals:
    // The picture to show: 32-bit pixels over the display buffer, valid only
    // while the signal is delivered; a null image when the cut image does not
    // decode. Emitted before the frame goes to the recorder.
    void frameReady(const QImage &display);
    // The recording had to stop because its disk is nearly full.
    void recordingStopped();

private:
    void show(const IplImage *raster);
};

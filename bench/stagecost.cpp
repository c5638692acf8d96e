// SPDX-License-Identifier: MIT
#include "stagecost.h"

#include <QApplication>
#include <QDir>
#include <QTime>

#include <opencv2/core.hpp>
#include <turbojpeg.h>

#include <vector>

#include "frames/framedecoder.h"
#include "frames/framepipeline.h"
#include "frames/raster.h"
#include "frames/rasterconversions.h"
#include "measure.h"
#include "recorder/videorecorder.h"
#include "frames/framesize.h"
#include "window/displaybuffer.h"
#include "window/widget.h"

namespace {
// libjpeg-turbo straight to BGR at the given size, which must be one of its
// scaling factors of the full size.
CallCost turboDecodeCost(const QByteArray &jpeg, const QSize &size, const BenchOptions &options)
{
    // A decompressor is made for each measurement and destroyed before returning.
    tjhandle decompressor = tjInitDecompress();
    if (!decompressor)
        return {};
    // A tightly packed BGR buffer, 3 bytes per pixel; pitch 0 below tells turbojpeg the rows have
    // no padding.
    std::vector<unsigned char> pixels(size_t(size.width()) * size_t(size.height()) * 3);
    const auto *data = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const auto length = static_cast<unsigned long>(jpeg.size());
    bool ok = true;
    const CallCost cost = medianCostPerCall(
        [&] {
            // ok latches the first failure, and after it the remaining calls skip the decode. Any
            // failure makes the result a default, unmeasured CallCost.
            ok = ok && tjDecompress2(decompressor, data, length, pixels.data(), size.width(), 0,
                                     size.height(), TJPF_BGR, 0) == 0;
        },
        options.repetitions, options.batchMilliseconds);
    tjDestroy(decompressor);
    return ok ? cost : CallCost {};
}

void settle()
{
    // Handles queued events, such as label updates from the timing loops, so they do not spill
    // into the next measurement.
    QApplication::processEvents();
}
}

StageCosts measureStageCosts(const QByteArray &jpeg, const QString &workFolder, const BenchOptions &options)
{
    StageCosts costs;
    costs.jpegBytes = jpeg.size();
    const int repetitions = options.repetitions;
    const double batch = options.batchMilliseconds;

    // The window provides the display buffer, the label and the pipeline that
    // feeds it, as in the program.
    Widget window;
    window.setFixedSize(339, 339);
    window.show();
    // May be null; the show, turbo pipeline and pipeline stages are then left unmeasured.
    auto *pipeline = window.findChild<FramePipeline *>();

    const QImage decoded = decodeFrame(jpeg);
    // The full JPEG size comes from Qt's own loader, while shownSize is whatever decodeFrame
    // produces; both sizes go to the turbojpeg decode.
    const QImage probe = QImage::fromData(jpeg);
    costs.size = probe.size();
    costs.shownSize = decoded.size();
    costs.turboFullSize = turboDecodeCost(jpeg, costs.size, options);
    costs.turboShownSize = turboDecodeCost(jpeg, costs.shownSize, options);

    costs.decode = medianCostPerCall([&] { (void)decodeFrame(jpeg); }, repetitions, batch);

    // The raster has the shown size and is reused by copy, stamp, show, turbo pipeline and record.
    RasterPtr raster(cvCreateImage(cvSize(decoded.width(), decoded.height()), IPL_DEPTH_8U, 3));
    costs.copy = medianCostPerCall([&] { QImageToIplImage(decoded, raster.get()); }, repetitions, batch);
    costs.stamp = medianCostPerCall([&] { stampTime(raster.get(), QTime::currentTime()); },
                                            repetitions, batch);

    // The picture goes to the label through the window's own connection.
    const qint64 displayBytes = qint64(raster->width) * raster->height * 4;
    const bool showable = pipeline && displayBuffer && displayBytes <= DisplayBufferSize;
    const auto show = [&] {
        QImage display(displayBuffer, raster->width, raster->height, QImage::Format_RGB32);
        IplImageToQImage(raster.get(), &display, displayBuffer, 0.0, 0.0);
        // Emitting the pipeline's signal sends the frame through the window's own connection, so
        // the label update is part of the cost.
        emit pipeline->frameReady(display);
    };
    if (showable) {
        costs.show = medianCostPerCall(show, repetitions, batch);
        settle();
    }

    tjhandle decompressor = tjInitDecompress();
    if (showable && decompressor) {
        const auto *data = reinterpret_cast<const unsigned char *>(jpeg.constData());
        const auto length = static_cast<unsigned long>(jpeg.size());
        costs.turboPipeline = medianCostPerCall(
            [&] {
                // The pitch is widthStep so rows follow the raster's padding, and the raster's
                // size selects the decode size.
                tjDecompress2(decompressor, data, length, reinterpret_cast<unsigned char *>(raster->imageData),
                              raster->width, raster->widthStep, raster->height, TJPF_BGR, 0);
                stampTime(raster.get(), QTime::currentTime());
                show();
            },
            repetitions, batch);
        settle();
    }
    if (decompressor)
        tjDestroy(decompressor);

    const QDir folder(workFolder);
    const QString tag = QStringLiteral("%1x%2").arg(costs.size.width()).arg(costs.size.height());
    // Files are named by the full size, for example "stage-640x480.avi"; recording is measured
    // only if the recorder starts, and it stops right after.
    if (VideoRecorder::instance().start(folder.filePath(QStringLiteral("stage-%1.avi").arg(tag)))) {
        const cv::Mat frame = cv::cvarrToMat(raster.get(), false);
        costs.record = medianCostPerCall([&] { VideoRecorder::instance().record(frame); }, repetitions, batch);
        VideoRecorder::instance().stop();
    }

    if (pipeline) {
        // The whole pipeline is timed twice: once without recording and once with the recorder
        // running.
        costs.pipeline = medianCostPerCall([&] { pipeline->process(jpeg); }, repetitions, batch);
        settle();
        if (VideoRecorder::instance().start(folder.filePath(QStringLiteral("pipeline-%1.avi").arg(tag)))) {
            costs.pipelineRecording = medianCostPerCall([&] { pipeline->process(jpeg); }, repetitions, batch);
            VideoRecorder::instance().stop();
        }
        settle();
    }
    return costs;
}

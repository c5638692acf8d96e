// SPDX-License-Identifier: MIT
// The pass from a cut image to the stamped picture on arbitrary input, with
// a display buffer of exactly the window's size, so that any write past it
// is caught.

#include <QByteArray>
#include <QGuiApplication>

#include <cstdint>
#include <memory>

#include "frames/framepipeline.h"
#include "frames/framesize.h"

namespace {
std::unique_ptr<unsigned char[]> fuzzDisplayBuffer;
FramePipeline *pipeline = nullptr;

// Image handlers complain about every broken input; only a fatal message matters.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Qt keeps the argument count by reference; libFuzzer's own stay untouched.
    static int argumentCount = 1;
    static char programName[] = "fuzz_pipeline";
    static char *arguments[] = {programName, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(argumentCount, arguments);
    qInstallMessageHandler(dropMessage);
    fuzzDisplayBuffer = std::make_unique<unsigned char[]>(DisplayBufferSize);
    // No recorder: a recording's frames are the recorder's tests' concern.
    static FramePipeline onePipeline(fuzzDisplayBuffer.get(), nullptr);
    pipeline = &onePipeline;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    pipeline->process(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}

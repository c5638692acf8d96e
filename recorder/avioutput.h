#pragma once

#include <QString>

#include <memory>

struct AVCodecParameters;
struct AVFormatContext;
struct AVRational;

// An AVI file of one video stream, written packet by packet with
// libavformat. finish() writes the index and the header's counts.
class AviOutput
{
public:
    AviOutput();
    ~AviOutput();
    AviOutput(const AviOutput &) = delete;
    AviOutput &operator=(const AviOutput &) = delete;

    // Creates the file for a stream of these parameters, one frame each
    // frameDuration seconds; an FFmpeg error code on failure, else 0.
    int open(const QString &path, const AVCodecParameters &video, const AVRational &frameDuration);
    bool isOpen() const;
    // Appends the next frame, a key frame.
    int write(const unsigned char *data, int size);
    // Hands everything written so far to the system.
    void flush();
    // Writes the index and header counts and closes the file.
    int finish();

private:
    struct Closer
    {
        void operator()(AVFormatContext *context) const;
    };
    std::unique_ptr<AVFormatContext, Closer> output;
    long long frames = 0;
    int durationNumerator = 1;
    int durationDenominator = 1;
};

// Whether the AVI file was finished: its RIFF chunks, whose sizes the writer
// sets last, cover the file exactly.
bool isFinishedAvi(const QString &path);

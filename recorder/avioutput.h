// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <memory>

struct AVCodecParameters;
struct AVFormatContext;
struct AVRational;

// An AVI file of one video stream, written packet by packet with
// libavformat. Each packet goes into a slot of the stream's timeline, one
// frame duration long; a slot without a packet is an empty chunk, which
// players take as "show the last frame again". finish() writes the index and
// the header's counts.
class AviOutput
{
public:
    AviOutput();
    ~AviOutput();
    AviOutput(const AviOutput &) = delete;
    AviOutput &operator=(const AviOutput &) = delete;

    // Creates the file for a stream of these parameters, one slot each
    // frameDuration seconds; an FFmpeg error code on failure, else 0.
    int open(const QString &path, const AVCodecParameters &video, const AVRational &frameDuration);
    bool isOpen() const;
    // Appends a key frame in the given slot, which must come after the last
    // one written; the slots between stay empty.
    int write(const unsigned char *data, int size, long long slot);
    // Appends a key frame in the next slot.
    int write(const unsigned char *data, int size) { return write(data, size, nextSlot()); }
    long long nextSlot() const { return writtenSlots; }
    // Makes the stream at least this many slots long, the last ones empty.
    int extendTo(long long slotCount);
    // The size the file would have once finished, were a frame of this many
    // bytes written in this slot now.
    long long finishedSizeWith(int size, long long slot) const;
    // Hands everything written so far to the system; an FFmpeg error code
    // when a write of it, or any before it, failed, else 0.
    int flush();
    // Writes the index and header counts and closes the file.
    int finish();

private:
    int writePacket(const unsigned char *data, int size, long long slot);

    struct Closer
    {
        void operator()(AVFormatContext *context) const;
    };
    std::unique_ptr<AVFormatContext, Closer> output;
    long long writtenSlots = 0; // slots written, empty ones included
};

// Whether the AVI file was finished: its RIFF chunks, whose sizes the writer
// sets last, cover the file exactly.
bool isFinishedAvi(const QString &path);

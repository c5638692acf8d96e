// SPDX-License-Identifier: MIT
// Writes the seed corpora of the fuzz targets: real frames as a camera
// sends them, made with Qt's JPEG writer.
//
// Usage: makecorpus <folder>; writes <folder>/corpus-<target>/.

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include "jpegencoding.h"

#include <cstdio>

namespace {

// Draws a yellow disc in the middle over a red and green gradient and an XOR pattern in blue. seed
// shifts red and blue, so each seed gives different pixels. The disc's squared radius is
// width*height/16: 400 for 80x80, a radius of 20.
QImage picture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const bool inDisc = (x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2)
                < width * height / 16;
            row[x] = inDisc ? qRgb(240, 230, 40)
                            : qRgb((x * 255 / width + seed) & 0xFF, (y * 255 / height) & 0xFF,
                                   ((x ^ y) * 4 + seed) & 0xFF);
        }
    }
    return image;
}

// The image with an APP1 (EXIF) segment that holds a whole thumbnail JPEG.
QByteArray withThumbnail(const QByteArray &jpeg)
{
    // The embedded 16x12 thumbnail is a whole JPEG, so its own start and end markers lie inside
    // the outer image's bytes.
    return insertExifThumbnail(jpeg, encodeJpeg(picture(16, 12, 9), 50));
}

QByteArray soap(const QByteArray &body)
{
    // The envelope declares the s and tt prefixes that the bodies below use.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>" + body + "</s:Body></s:Envelope>";
}

// A camera's replies to the ONVIF client, as cameras word them.
QList<QPair<QString, QByteArray>> onvifReplies()
{
    // Each pair is a corpus file name and one reply. fuzz_onvif feeds every file to all of its
    // parsers, so each reply also seeds the parsers it does not match.
    return {
        {"probe-matches",
         soap("<d:ProbeMatches xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><d:ProbeMatch>"
              "<a:EndpointReference xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"><a:Address>"
              "urn:uuid:5f5a69c2-e0ae-504f-829b-00a7cdbb6b42</a:Address></a:EndpointReference>"
              "<d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>onvif://www.onvif.org/name/Front%20Door "
              "onvif://www.onvif.org/hardware/IPC-HDW onvif://www.onvif.org/Profile/Streaming</d:Scopes>"
              "<d:XAddrs>http://0.0.0.0/onvif/device_service http://192.168.1.64:8000/onvif/device_service"
              "</d:XAddrs></d:ProbeMatch></d:ProbeMatches>")},
        {"fault",
         soap("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:NotAuthorized</s:Value>"
              "</s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">Sender not authorized</s:Text></s:Reason>"
              "</s:Fault>")},
        {"date-and-time",
         soap("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime><tt:Time><tt:Hour>4"
              "</tt:Hour><tt:Minute>50</tt:Minute><tt:Second>7</tt:Second></tt:Time><tt:Date><tt:Year>2026"
              "</tt:Year><tt:Month>12</tt:Month><tt:Day>13</tt:Day></tt:Date></tt:UTCDateTime>"
              "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>")},
        {"capabilities",
         soap("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>http://10.0.0.5/onvif/"
              "device_service</tt:XAddr></tt:Device><tt:Media><tt:XAddr>http://10.0.0.5/onvif/Media</tt:XAddr>"
              "</tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>")},
        {"services",
         soap("<tds:GetServicesResponse><tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl"
              "</tds:Namespace><tds:XAddr>http://10.0.0.5:8899/onvif/media</tds:XAddr></tds:Service>"
              "</tds:GetServicesResponse>")},
        {"profiles",
         soap("<trt:GetProfilesResponse><trt:Profiles token=\"Profile_1\"><tt:Name>mainStream</tt:Name>"
              "<tt:VideoEncoderConfiguration><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>2560"
              "</tt:Width><tt:Height>1440</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration>"
              "</trt:Profiles><trt:Profiles token=\"Profile_2\"><tt:Name>subStream</tt:Name>"
              "<tt:VideoEncoderConfiguration><tt:Encoding>H265</tt:Encoding><tt:Resolution><tt:Width>640"
              "</tt:Width><tt:Height>360</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration>"
              "</trt:Profiles></trt:GetProfilesResponse>")},
        {"stream-uri",
         soap("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://10.0.0.5:554/Streaming/Channels/102?"
              "transportmode=unicast&amp;profile=Profile_2</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>")},
    };
}

// Each image becomes one part with its Content-Length; a 500-byte image gets "Content-Length:
// 500". Every part is followed by a boundary line, so the reply ends on a boundary with no part
// after it.
QByteArray multipart(const QList<QByteArray> &images)
{
    QByteArray reply = "HTTP/1.0 200 OK\r\n"
                       "Content-Type: multipart/x-mixed-replace;boundary=frame-boundary\r\n\r\n"
                       "--frame-boundary\r\n";
    for (const QByteArray &image : images) {
        reply += "Content-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(image.size())
            + "\r\n\r\n" + image + "\r\n--frame-boundary\r\n";
    }
    return reply;
}

// Removes the target's folder first, so files from an earlier run do not stay in the corpus.
// Returns false when the folder cannot be made or when any file is not written in full.
bool writeCorpus(const QDir &folder, const QString &target,
                 const QList<QPair<QString, QByteArray>> &inputs)
{
    const QString path = folder.filePath("corpus-" + target);
    QDir(path).removeRecursively();
    if (!QDir().mkpath(path))
        return false;
    for (const auto &[name, bytes] : inputs) {
        QFile file(path + "/" + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Exit code 2 marks a usage error; 1 marks a failure to encode or to write.
    if (argc != 2) {
        std::fprintf(stderr, "usage: makecorpus <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    // 400x300 needs 480000 bytes of 32-bit pixels, more than the 327680-byte display buffer, so
    // this file seeds the scaled decode. The 320x240 file decodes at full size.
    const QByteArray tiny = encodeJpeg(picture(32, 24, 1), 75);
    const QByteArray other = encodeJpeg(picture(48, 32, 2), 60);
    const QByteArray frame = encodeJpeg(picture(320, 240, 3), 40);
    const QByteArray large = encodeJpeg(picture(400, 300, 4), 20);
    const QByteArray progressive = encodeJpeg(picture(64, 48, 5), 70, true);
    const QByteArray gray = encodeJpeg(picture(40, 30, 6).convertToFormat(QImage::Format_Grayscale8), 70);
    const QByteArray exif = withThumbnail(encodeJpeg(picture(48, 36, 7), 70));
    // An empty encoding is taken to mean that Qt has no JPEG writer, and the program stops before
    // it writes anything.
    if (tiny.isEmpty() || frame.isEmpty() || progressive.isEmpty()) {
        std::fprintf(stderr, "makecorpus: no JPEG writer\n");
        return 1;
    }

    // A replystart input: the piece size, then the reply.
    const auto replyInput = [](char pieceSize, const char *reply) { return QByteArray(1, pieceSize) + reply; };

    // Leading bytes of a framecutter input: four delivery sizes (0: the
    // rest), then the bound (0: the real one, else a small one).
    const QByteArray whole("\0\0\0\0\0", 5);
    // Deliveries of one byte each; a bound byte of 0 selects FrameCutter::MaxBufferSize.
    const QByteArray oneByte("\x01\x01\x01\x01\0", 5);
    // Delivery sizes 7, 64, 3 and 200, used in turn and then repeated. A 300-byte stream is split
    // into 7, 64, 3, 200 and the remaining 26.
    const QByteArray mixed("\x07\x40\x03\xC8\0", 5);
    // Delivery sizes 16, 32, 64 and 128. fuzz_framecutter turns the bound byte 6 into 16 << 6 =
    // 1024 bytes.
    const QByteArray smallBound("\x10\x20\x40\x80\x06", 5);
    // && stops at the first corpus that fails to write. endless-image holds a start marker
    // followed by 1200 bytes with no end marker, more than the 1024-byte bound. endless-garbage
    // repeats end markers and never has a start marker. The url input puts a user and password
    // into the URL, which fuzz_replystart requires to be gone after parsing. bad-port uses a port
    // above 65535.
    const bool written =
        writeCorpus(folder, "fuzz_pipeline",
                    {{"tiny.jpg", tiny}, {"frame.jpg", frame}, {"large.jpg", large},
                     {"progressive.jpg", progressive}, {"gray.jpg", gray}, {"exif.jpg", exif}})
        && writeCorpus(folder, "fuzz_framecutter",
                       {{"multipart", whole + multipart({tiny, other})},
                        {"one-byte-deliveries", oneByte + tiny},
                        {"back-to-back", mixed + tiny + other + tiny},
                        {"exif", mixed + multipart({exif})},
                        {"progressive", mixed + progressive},
                        {"cut-off", mixed + tiny.left(tiny.size() / 2) + other},
                        {"endless-image", smallBound + "\xFF\xD8" + QByteArray("\x12\xFF\x00\x34", 4).repeated(300)},
                        {"endless-garbage", smallBound + QByteArray("garbage \xFF\xD9").repeated(100)},
                        {"images-past-bound", smallBound + multipart({tiny, other, exif})}})
        && writeCorpus(folder, "fuzz_replystart",
                       {{"ok", replyInput(3, "HTTP/1.0 200 OK\r\n\r\n") + tiny},
                        {"refused", replyInput(1, "HTTP/1.1 400 Bad Request\r\n\r\n")},
                        {"unauthorized", replyInput(0, "HTTP/1.0 401 Unauthorized\r\n")},
                        {"raw", replyInput(2, "") + tiny},
                        {"url", replyInput(0, "https://u%40:p@[::1]:8443/a?b=c")},
                        {"bad-port", replyInput(0, "http://cam:99999/")}})
        && writeCorpus(folder, "fuzz_onvif", onvifReplies());
    // The message names the folder given on the command line, not the corpus that failed.
    if (!written) {
        std::fprintf(stderr, "makecorpus: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

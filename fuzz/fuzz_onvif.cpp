// SPDX-License-Identifier: MIT
// A camera's WS-Discovery and SOAP replies, as arbitrary bytes, through
// every reply parser of the ONVIF client and the profile choice.
//
// Input: the reply.

#include <QByteArray>
#include <QHostAddress>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "stream/onvif/onvifdiscovery.h"
#include "stream/onvif/onvifreplies.h"

namespace {
// Aborts after printing the message, which libFuzzer reports as a crash for the current input.
void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_onvif: %s\n", what);
        std::abort();
    }
}

// An empty URL passes. Any other URL fails unless its scheme is http or https, and one with no
// scheme fails too.
bool isHttp(const QUrl &url)
{
    return url.isEmpty() || url.scheme() == u"http" || url.scheme() == u"https";
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fromRawData wraps the fuzzer's bytes without copying them; the bytes stay valid for the
    // whole call.
    const QByteArray reply = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    // The same reply goes to every parser, whether or not it suits that parser, so each parser
    // also gets replies meant for the others.
    const QList<OnvifReplies::ProbeMatch> matches = OnvifReplies::probeMatches(reply);
    check(matches.size() <= 64, "more cameras than the list holds");
    for (const OnvifReplies::ProbeMatch &match : matches) {
        check(!match.deviceAddresses.isEmpty() && match.deviceAddresses.size() <= 64, "device addresses unbounded");
        for (const QUrl &address : match.deviceAddresses) {
            check(isHttp(address), "a device address that is no http URL");
            // Each address that passed the check becomes a camera entry seen from the loopback
            // address, and that entry must name a host.
            const OnvifCamera camera = OnvifDiscovery::cameraAt(address, QHostAddress(QHostAddress::LocalHost));
            check(!camera.host.isEmpty(), "a camera listed without a host");
        }
    }

    const std::optional<OnvifReplies::Fault> fault = OnvifReplies::fault(reply);
    if (fault)
        check(!fault->code.isEmpty(), "a fault without a code");
    const std::optional<QDateTime> time = OnvifReplies::cameraTime(reply);
    if (time)
        check(time->isValid(), "an invalid camera time");
    check(isHttp(OnvifReplies::mediaAddressFromCapabilities(reply)), "a media address that is no http URL");
    check(isHttp(OnvifReplies::mediaAddressFromServices(reply)), "a media address that is no http URL");

    const QList<OnvifReplies::Profile> profiles = OnvifReplies::profiles(reply);
    check(profiles.size() <= 64, "more profiles than are read");
    // -1 means that no profile was chosen. Any other index must lie within the list and point to a
    // profile that has a resolution.
    const int chosen = OnvifReplies::chooseProfile(profiles);
    check(chosen >= -1 && chosen < profiles.size(), "a chosen profile out of range");
    if (chosen >= 0)
        check(!profiles[chosen].resolution.isEmpty(), "a profile without video chosen");

    const QUrl stream = OnvifReplies::streamUri(reply);
    check(stream.isEmpty() || stream.scheme() == u"rtsp", "a stream URL that is no rtsp URL");
    // Bytes that are not a SOAP envelope must give no fault, no time, no profiles and no stream
    // address. The probe matches and the media addresses are not held to this rule.
    if (!OnvifReplies::isSoapEnvelope(reply))
        check(!fault && !time && profiles.isEmpty() && stream.isEmpty(), "something read from no SOAP envelope");
    return 0;
}

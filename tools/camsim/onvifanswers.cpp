// SPDX-License-Identifier: MIT
#include "onvifanswers.h"

#include <QCryptographicHash>
#include <QSize>
#include <QUrl>
#include <QUuid>

namespace {
// Every prefix used in the answers is bound once on the Envelope element, so bodies and headers
// use s:, a:, d:, tt: and the rest without declaring them.
const QByteArray Namespaces =
    " xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
    " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
    " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
    " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:ter=\"http://www.onvif.org/ver10/error\"";

// Two fixed profiles; encoderConfiguration and profile give the sub values to any token other than
// main.
const QString MainToken = QStringLiteral("main");
const QString SubToken = QStringLiteral("sub");
const QSize MainSize(1920, 1080);
const QSize SubSize(640, 480);

// The SOAP header is written only when one is given; here only probe matches pass one.
QByteArray envelope(const QByteArray &body, const QByteArray &header = QByteArray())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope" + Namespaces + ">"
        + (header.isEmpty() ? QByteArray() : "<s:Header>" + header + "</s:Header>")
        + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// Escapes &, <, > and double quotes, so the result fits in element text and in a quoted attribute.
QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

QByteArray number(int value)
{
    return QByteArray::number(value);
}

// Fields are plain integers without zero padding, e.g. 09:05 becomes Hour 9 and Minute 5, all in
// UTC whatever the zone of the given time.
QByteArray dateTime(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    return "<tt:Time><tt:Hour>" + number(utc.time().hour()) + "</tt:Hour><tt:Minute>"
        + number(utc.time().minute()) + "</tt:Minute><tt:Second>" + number(utc.time().second())
        + "</tt:Second></tt:Time><tt:Date><tt:Year>" + number(utc.date().year()) + "</tt:Year><tt:Month>"
        + number(utc.date().month()) + "</tt:Month><tt:Day>" + number(utc.date().day())
        + "</tt:Day></tt:Date>";
}
}

OnvifAnswers::OnvifAnswers(const CameraOptions &options, const QByteArray &serviceRoot)
    : options(options),
      serviceRoot(serviceRoot)
{
}

// Always a Sender fault; subcode names an element of the ter: error namespace.
QByteArray OnvifAnswers::fault(const QByteArray &subcode, const QByteArray &reason)
{
    return envelope("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:" + subcode
                    + "</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">" + reason
                    + "</s:Text></s:Reason></s:Fault>");
}

QByteArray OnvifAnswers::probeMatch(const QByteArray &relatesTo) const
{
    // A name-based UUID from the camera name and service root, so the same settings give the same
    // endpoint address across runs, while the MessageID below is random for each answer.
    const QByteArray endpoint = "urn:uuid:"
        + QUuid::createUuidV5(QUuid(), options.onvifName + QString::fromLatin1(serviceRoot))
              .toString(QUuid::WithoutBraces).toLatin1();
    // RelatesTo echoes the probe's message id, escaped, so the client can pair this match with its
    // probe.
    const QByteArray header =
        "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action>"
        "<a:MessageID>urn:uuid:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "</a:MessageID>"
        "<a:RelatesTo>" + escaped(QString::fromUtf8(relatesTo)) + "</a:RelatesTo>"
        "<a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>";
    // Name and model go into scope URIs percent-encoded, so spaces in them cannot split the
    // space-separated scope list.
    return envelope(
        "<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>" + endpoint
            + "</a:Address></a:EndpointReference>"
              "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"
              "<d:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/Profile/Streaming "
              "onvif://www.onvif.org/name/" + QUrl::toPercentEncoding(options.onvifName) + " "
              "onvif://www.onvif.org/hardware/" + QUrl::toPercentEncoding(options.onvifModel) + " "
              "onvif://www.onvif.org/location/loopback</d:Scopes>"
              "<d:XAddrs>" + escaped(QString::fromLatin1(deviceAddress())) + "</d:XAddrs>"
              "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>",
        header);
}

QByteArray OnvifAnswers::encoderConfiguration(const QString &token) const
{
    // main is 1920x1080 with a 4096 bitrate limit; any other token 640x480 with 512. The remaining
    // values are the same for both.
    const QSize size = token == MainToken ? MainSize : SubSize;
    return "<tt:VideoEncoderConfiguration token=\"encoder-" + escaped(token) + "\">"
           "<tt:Name>encoder-" + escaped(token) + "</tt:Name><tt:UseCount>1</tt:UseCount>"
           "<tt:Encoding>H264</tt:Encoding>"
           "<tt:Resolution><tt:Width>" + number(size.width()) + "</tt:Width><tt:Height>"
           + number(size.height()) + "</tt:Height></tt:Resolution>"
           "<tt:Quality>5</tt:Quality>"
           "<tt:RateControl><tt:FrameRateLimit>20</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
           "<tt:BitrateLimit>" + number(token == MainToken ? 4096 : 512) + "</tt:BitrateLimit></tt:RateControl>"
           "<tt:H264><tt:GovLength>40</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
           "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
           "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
           "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration>";
}

QByteArray OnvifAnswers::profile(const QString &token) const
{
    // Both profiles share one video source with fixed 1920x1080 bounds.
    const QByteArray name = token == MainToken ? "MainStream" : "SubStream";
    return "<trt:Profiles token=\"" + escaped(token) + "\" fixed=\"true\"><tt:Name>" + name + "</tt:Name>"
           "<tt:VideoSourceConfiguration token=\"source\"><tt:Name>source</tt:Name><tt:UseCount>2</tt:UseCount>"
           "<tt:SourceToken>video</tt:SourceToken>"
           "<tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/></tt:VideoSourceConfiguration>"
        + encoderConfiguration(token) + "</trt:Profiles>";
}

QByteArray OnvifAnswers::answer(const QString &operation, const QString &profileToken,
                                const QDateTime &cameraNow) const
{
    // Answers are chosen by operation name; an unknown operation, or a profile token other than
    // main or sub, ends in an empty array.
    if (operation == u"GetSystemDateAndTime") {
        // The zone is UTC0, so the same time is written as both UTC and local time.
        return envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                        "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
                        "<tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>"
                        "<tt:UTCDateTime>" + dateTime(cameraNow) + "</tt:UTCDateTime>"
                        "<tt:LocalDateTime>" + dateTime(cameraNow) + "</tt:LocalDateTime>"
                        "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
    }
    if (operation == u"GetCapabilities") {
        return envelope("<tds:GetCapabilitiesResponse><tds:Capabilities>"
                        "<tt:Device><tt:XAddr>" + deviceAddress() + "</tt:XAddr></tt:Device>"
                        "<tt:Media><tt:XAddr>" + mediaAddress() + "</tt:XAddr>"
                        "<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
                        "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>"
                        "</tt:StreamingCapabilities></tt:Media>"
                        "</tds:Capabilities></tds:GetCapabilitiesResponse>");
    }
    if (operation == u"GetServices") {
        return envelope("<tds:GetServicesResponse>"
                        "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/device/wsdl</tds:Namespace>"
                        "<tds:XAddr>" + deviceAddress() + "</tds:XAddr>"
                        "<tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version></tds:Service>"
                        "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace>"
                        "<tds:XAddr>" + mediaAddress() + "</tds:XAddr>"
                        "<tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version></tds:Service>"
                        "</tds:GetServicesResponse>");
    }
    if (operation == u"GetDeviceInformation") {
        // FirmwareVersion joins the MONITOR_VERSION literal at compile time; only the model comes
        // from the options.
        return envelope("<tds:GetDeviceInformationResponse><tds:Manufacturer>monitor</tds:Manufacturer>"
                        "<tds:Model>" + escaped(options.onvifModel) + "</tds:Model>"
                        "<tds:FirmwareVersion>" MONITOR_VERSION "</tds:FirmwareVersion>"
                        "<tds:SerialNumber>0001</tds:SerialNumber><tds:HardwareId>camsim</tds:HardwareId>"
                        "</tds:GetDeviceInformationResponse>");
    }
    // GetProfiles ignores profileToken and lists both profiles.
    if (operation == u"GetProfiles")
        return envelope("<trt:GetProfilesResponse>" + profile(MainToken) + profile(SubToken) + "</trt:GetProfilesResponse>");
    // An empty profile token means the main profile.
    const QString token = profileToken.isEmpty() ? MainToken : profileToken;
    const bool known = token == MainToken || token == SubToken;
    // replace renames both the opening and closing trt:Profiles tags, turning the list entry into
    // a single GetProfile answer.
    if (operation == u"GetProfile" && known)
        return envelope("<trt:GetProfileResponse>" + profile(token).replace("trt:Profiles", "trt:Profile")
                        + "</trt:GetProfileResponse>");
    if (operation == u"GetStreamUri" && known) {
        // The main profile reports onvifMainUri and the sub profile onvifStreamUri, both valid
        // after connect and reboot and with no timeout.
        const QString uri = token == MainToken ? options.onvifMainUri : options.onvifStreamUri;
        return envelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + escaped(uri) + "</tt:Uri>"
                        "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                        "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>"
                        "<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>");
    }
    if (operation == u"GetVideoEncoderConfiguration") {
        // Accepts both the encoder-main form of the configuration tokens and a bare profile token;
        // mid(8) drops the 8 characters of "encoder-". An empty token has already become main.
        const QString encoder = token.startsWith(u"encoder-") ? token.mid(8) : token;
        if (encoder == MainToken || encoder == SubToken) {
            // The element is renamed to trt:Configuration, as this response wraps it under that
            // name.
            return envelope("<trt:GetVideoEncoderConfigurationResponse>"
                            + encoderConfiguration(encoder).replace("tt:VideoEncoderConfiguration", "trt:Configuration")
                            + "</trt:GetVideoEncoderConfigurationResponse>");
        }
    }
    return QByteArray();
}

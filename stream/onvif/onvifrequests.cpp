// SPDX-License-Identifier: MIT
#include "stream/onvif/onvifrequests.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace OnvifRequests {
namespace {
// toHtmlEscaped turns <, >, & and " into entities. Text passed in therefore stays element content
// and cannot add markup.
QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}
}

// A fixed WS-Discovery Probe that asks only for dn:NetworkVideoTransmitter devices. The message ID
// is the one piece of caller text, and it is escaped.
QByteArray probe(const QString &messageId)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
           " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
           "<s:Header>"
           "<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
           "<a:MessageID>" + escaped(messageId) + "</a:MessageID>"
           "<a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>"
           "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
           "</s:Header>"
           "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body>"
           "</s:Envelope>";
}

QByteArray passwordDigest(const QByteArray &nonce, const QByteArray &created, const QString &password)
{
    // The raw nonce bytes are hashed, not their Base64 form. They are followed by the exact
    // Created text and the UTF-8 password, and the 20-byte SHA-1 result is sent Base64-encoded.
    return QCryptographicHash::hash(nonce + created + password.toUtf8(), QCryptographicHash::Sha1).toBase64();
}

QByteArray securityHeader(const QString &user, const QString &password, const QDateTime &created)
{
    // Sixteen bytes are filled as four 32-bit words from the system generator, so each header
    // carries a fresh nonce.
    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), nonce.size() / 4);
    // The same UTC ISO text goes into both the digest and the Created element, so the camera can
    // recompute the digest from what it receives.
    const QByteArray createdText = created.toUTC().toString(Qt::ISODate).toLatin1();
    return "<wsse:Security s:mustUnderstand=\"1\""
           " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
           " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
           "<wsse:UsernameToken>"
           "<wsse:Username>" + escaped(user) + "</wsse:Username>"
           "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">"
           + passwordDigest(nonce, createdText, password) + "</wsse:Password>"
           "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" + nonce.toBase64() + "</wsse:Nonce>"
           "<wsu:Created>" + createdText + "</wsu:Created>"
           "</wsse:UsernameToken></wsse:Security>";
}

QByteArray envelope(const QByteArray &header, const QByteArray &body)
{
    // The tds, trt and tt prefixes are declared on the envelope, so the body fragments built below
    // can use them without declaring them. With an empty header, as for the unsigned clock call,
    // no Header element is written.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
           " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
           " xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           + (header.isEmpty() ? QByteArray() : "<s:Header>" + header + "</s:Header>")
           + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

QByteArray getSystemDateAndTime()
{
    return "<tds:GetSystemDateAndTime/>";
}

QByteArray getCapabilities()
{
    return "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>";
}

QByteArray getServices()
{
    return "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>";
}

QByteArray getProfiles()
{
    return "<trt:GetProfiles/>";
}

QByteArray getStreamUri(const QString &profileToken)
{
    // Asks for an RTP-Unicast stream over RTSP for one profile. The token is escaped, because it
    // comes from the camera's reply.
    return "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream>"
           "<tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>"
           "<trt:ProfileToken>" + escaped(profileToken) + "</trt:ProfileToken></trt:GetStreamUri>";
}

} // namespace OnvifRequests

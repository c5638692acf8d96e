// SPDX-License-Identifier: MIT
#include "commandline.h"

#include <QCommandLineParser>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace {

// Help text that parse hands to QCommandLineParser as the application description, so it appears
// above the option list in helpText(). parse reads it with QString::fromLatin1, so any edit must
// stay within Latin-1; the text as it stands is plain ASCII.
const char description[] =
    "A simulated network camera. It serves a moving test picture, or the JPEG\n"
    "files of a folder, as a stream of JPEG images over TCP, to the request\n"
    "\"GET /?action=stream\" (or the --path given) sent bare or as HTTP/1.x.\n"
    "Every client gets its own stream, counting frames from 1 (with\n"
    "--continue-numbers, on from the last frame of any connection). Once\n"
    "listening it prints \"camsim listening on ADDRESS:PORT\" on standard output.\n"
    "\n"
    "The test picture shows the frame number in big digits and, in its bottom\n"
    "eighth, as 16 black or white cells across the width: bit 15 of the frame\n"
    "number modulo 65536 leftmost, white meaning 1. Its top-left 140x40 corner\n"
    "is plain grey.\n"
    "\n"
    "Modes (--mode, one or several joined by commas; default http):\n"
    "  http     multipart/x-mixed-replace reply, one part per JPEG\n"
    "  bare     no HTTP at all: JPEGs back to back with nothing between them,\n"
    "           sent from the moment of connection, whatever the client sends\n"
    "  exif     each JPEG carries an EXIF APP1 segment right after FF D8 that\n"
    "           holds a whole thumbnail JPEG (FF D8 ... FF D9)\n"
    "  burst    frames are held back and sent --burst at a time in one write,\n"
    "           at the average rate of --fps\n"
    "  cut      half of frame --cut-after is sent, then the connection closed\n"
    "  garbage  random bytes below D0 (no FF), of random length, after each frame\n"
    "  chunked  to a client that sent HTTP/1.1, an HTTP/1.1 reply with\n"
    "           \"Transfer-Encoding: chunked\"; each part is cut into several chunks\n"
    "           (up to 7) of random sizes, one ending between the FF and the D9 of\n"
    "           the JPEG's end. HTTP/1.0 and bare requests get the plain reply.\n"
    "  silent   the reply header, then never an image\n"
    "  endless  FF D8, then endless entropy-style bytes without FF D9, at --rate\n"
    "  noise    endless random bytes without FF D8, at --rate\n"
    "  reject   a request without an HTTP version (the bare \"GET /?action=stream\")\n"
    "           gets 400 Bad Request and the connection is closed\n"
    "  reject505  such a request gets \"HTTP/1.1 505 HTTP Version Not Supported\"\n"
    "           and the connection is closed\n"
    "  hangup   such a request is answered by closing the connection, no reply\n"
    "  reset    such a request resets the connection (TCP RST)\n"
    "  401, 404, 503  every request gets this error status, then the connection\n"
    "           is closed\n"
    "  redirect  the stream path answers 302 (--redirect-status) with\n"
    "           \"Location: /stream\", and /stream serves the stream\n"
    "           (the same as --redirect-to /stream)\n"
    "  redirect-loop  the stream path redirects to /loop and /loop back to the\n"
    "           stream path, for ever; nothing serves the stream\n"
    "  onvif    an ONVIF camera in place of the stream (see below); stands alone\n"
    "http or bare goes with any other mode; exif, burst, cut and garbage go with\n"
    "each other; silent, endless and noise go with none of those four. reject,\n"
    "reject505, hangup and reset go with any mode but bare; 401, 404 and 503 with\n"
    "http only. chunked, redirect and redirect-loop go with neither bare nor 401,\n"
    "404 and 503.\n"
    "\n"
    "\"GET /?action=snapshot\" is answered with one JPEG; other requests get\n"
    "404 or 400 and the connection is closed. Requests are answered in this\n"
    "order: the modes that refuse (401/404/503, then reject and the like for a\n"
    "request without an HTTP version), 400 to a malformed request, redirects,\n"
    "404 to another path, then authentication, then the stream.\n"
    "\n"
    "Authentication (--user, --password, --auth basic|digest) guards the stream\n"
    "and the snapshot, in the realm \"camsim\". A request without credentials\n"
    "gets 401 with a WWW-Authenticate challenge: Basic, or Digest with\n"
    "algorithm=MD5, qop=\"auth\", a fresh nonce and an opaque value. An HTTP/1.1\n"
    "client without \"Connection: close\" keeps its connection for the next\n"
    "request; others see it closed. Digest is checked as RFC 7616 says: user,\n"
    "realm, opaque, uri equal to the request target, qop=auth, an nc above the\n"
    "last one used with that nonce, a cnonce, and the response hash. Nonces hold\n"
    "across connections; a right hash with a nonce the camera does not know gets\n"
    "401 with stale=true. Wrong credentials get 401 with a new challenge, and the\n"
    "connection is closed. The password is never printed.\n"
    "\n"
    "In mode onvif the camera serves the ONVIF device service at\n"
    "/onvif/device_service and the media service at /onvif/media_service,\n"
    "SOAP 1.2 over HTTP, one request per connection: GetSystemDateAndTime,\n"
    "GetCapabilities, GetServices, GetDeviceInformation, GetProfiles, GetProfile,\n"
    "GetVideoEncoderConfiguration and GetStreamUri. Its profiles are \"main\"\n"
    "(MainStream, H.264 1920x1080) and \"sub\" (SubStream, H.264 640x480); their\n"
    "stream URLs are --onvif-main-uri and --onvif-stream-uri, served elsewhere.\n"
    "With --user and --password every operation but GetSystemDateAndTime wants\n"
    "a WS-Security UsernameToken with that user and password (digest or text),\n"
    "created within 60 s of the camera's clock (--clock-offset moves it);\n"
    "others get the SOAP fault ter:NotAuthorized. It answers WS-Discovery\n"
    "probes sent to 239.255.255.250:3702 on --discovery-interface with a\n"
    "ProbeMatch that names it (--onvif-name) and its model in its scopes and\n"
    "gives its device service's address, from the listening address.\n"
    "\n"
    "For tests of clients that must come back by themselves: --drop-after closes\n"
    "each connection after that many frames; --down-for keeps the camera down\n"
    "for that long after each drop (every client loses its connection), or from\n"
    "the start when there are no drops, turning clients away as --down-by says;\n"
    "--stall-after (the same as --frames) falls silent on an open connection;\n"
    "--continue-numbers lets the frame numbers show the order across the gaps.\n"
    "With --fps the frames keep to the rate exactly, each due at its time\n"
    "counted from the request, whatever the delays of the ones before.\n"
    "\n"
    "Examples:\n"
    "  camsim                           127.0.0.1:8080, 320x240 at 20 fps\n"
    "  camsim --port 0 --mode bare,exif a free port, bare JPEGs with thumbnails\n"
    "  camsim --folder shots --fps 5    the JPEG files of ./shots in a loop\n"
    "  camsim --path /video --user admin --password secret --auth digest\n"
    "  camsim --mode chunked,reject505 --path /stream --port 81   like an ESP32 board\n"
    "  camsim --drop-after 100 --down-for 5 --continue-numbers\n"
    "  camsim --mode onvif --port 8000 --user admin --password secret\n"
    "           --onvif-stream-uri rtsp://127.0.0.1:8554/sub\n"
    "  ffplay http://127.0.0.1:8080/?action=stream";

// Accepts a base-10 unsigned integer only inside [minimum, maximum], both bounds inclusive. On any
// failure *value is left as it was, so parse, which reuses one count variable for several options,
// reads it only after a true return. Example: "65536" with bounds 0..65535 fails, and "8080"
// passes.
bool parseCount(const QString &text, quint64 minimum, quint64 maximum, quint64 *value)
{
    bool ok = false;
    // Base 10 is given explicitly, so "0x10" is rejected and "010" reads as ten rather than as an
    // octal number.
    const qulonglong number = text.toULongLong(&ok, 10);
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}

// Same contract as parseCount, for doubles. On failure *value is untouched.
bool parseReal(const QString &text, double minimum, double maximum, double *value)
{
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}

bool parseSize(const QString &text, QSize *size)
{
    // The pattern is static, so it is compiled once. The anchors make it match the whole text.
    // Each side has at most five digits, so toInt cannot overflow. Both "x" and "X" are accepted.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const int width = match.captured(1).toInt();
    const int height = match.captured(2).toInt();
    // The pattern alone lets "99999x16" through, and this bound rejects it. Example: "320x240"
    // gives width 320 and height 240, and "8x8" fails because both sides are below 16.
    if (width < 16 || height < 16 || width > 8192 || height > 8192)
        return false;
    *size = QSize(width, height);
    return true;
}

bool parseAddress(const QString &text, QHostAddress *address)
{
    // QHostAddress::setAddress parses only literal addresses and does no name lookup, so the one
    // name accepted is mapped by hand to the IPv4 loopback address. The comparison ignores case,
    // so "LocalHost" also works.
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        *address = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    QHostAddress parsed;
    // Parses into a local first, so *address changes only when the text is a valid IPv4 or IPv6
    // literal.
    if (!parsed.setAddress(text))
        return false;
    *address = parsed;
    return true;
}

// A path or URL as it goes into a request line or a Location header.
bool isTarget(const QString &text)
{
    // An empty target is refused before the character scan, which would otherwise accept it
    // trivially.
    if (text.isEmpty())
        return false;
    // Rejects control characters, space, DEL and anything outside ASCII. Such bytes would break a
    // request line or a header. This also guarantees that the toLatin1 calls on accepted targets
    // lose nothing.
    for (const QChar character : text) {
        if (character.unicode() <= 0x20 || character.unicode() >= 0x7F)
            return false;
    }
    // StrictMode makes malformed percent-escapes and similar invalid. Callers add their own test
    // for a leading slash or a scheme.
    return QUrl::fromEncoded(text.toLatin1(), QUrl::StrictMode).isValid();
}

// Applies the comma-separated mode list; returns an error message or an empty string.
QString applyModes(const QString &text, CameraOptions *options)
{
    // Mode flags are collected first and their combinations judged only after the whole list is
    // read, so the order of modes in the list never matters. The counters count every occurrence,
    // so "silent,silent" gives standalone 2 and is refused. A repeated "exif" only sets a boolean
    // again and passes.
    bool sawHttp = false;
    bool sawBare = false;
    int standalone = 0;
    bool combinable = false;
    int refusing = 0;
    int redirecting = 0;
    // Built once. It maps the four refusal modes for requests without an HTTP version onto
    // CameraOptions::Versionless values.
    static const QHash<QString, CameraOptions::Versionless> refusals{
        {QStringLiteral("reject"), CameraOptions::Versionless::Rejected},
        {QStringLiteral("reject505"), CameraOptions::Versionless::Unsupported},
        {QStringLiteral("hangup"), CameraOptions::Versionless::HungUp},
        {QStringLiteral("reset"), CameraOptions::Versionless::Reset}};
    // An empty piece, as in "http," or in a --mode given as "", becomes an empty mode. No branch
    // matches it, so it ends as an unknown-mode error.
    for (const QString &rawMode : text.split(QLatin1Char(','))) {
        // Trimming and lower-casing let " HTTP " match. The error message still quotes rawMode, so
        // the user sees what they typed.
        const QString mode = rawMode.trimmed().toLower();
        if (mode == QLatin1String("http")) {
            sawHttp = true;
        } else if (mode == QLatin1String("bare")) {
            sawBare = true;
        } else if (mode == QLatin1String("exif")) {
            // The chained assignment sets both the option flag and combinable, which marks that
            // one of exif, burst, cut or garbage was seen.
            options->exif = combinable = true;
        } else if (mode == QLatin1String("burst")) {
            options->burst = combinable = true;
        } else if (mode == QLatin1String("cut")) {
            options->cut = combinable = true;
        } else if (mode == QLatin1String("garbage")) {
            options->garbage = combinable = true;
        } else if (mode == QLatin1String("chunked")) {
            options->chunked = true;
        } else if (mode == QLatin1String("silent")) {
            // A later payload mode would overwrite an earlier one, but any list holding two of
            // them ends with standalone above 1 and is refused below.
            options->payload = CameraOptions::Payload::Silent;
            ++standalone;
        } else if (mode == QLatin1String("endless")) {
            options->payload = CameraOptions::Payload::Endless;
            ++standalone;
        } else if (mode == QLatin1String("noise")) {
            options->payload = CameraOptions::Payload::Noise;
            ++standalone;
        } else if (refusals.contains(mode)) {
            options->versionless = refusals.value(mode);
            ++refusing;
        } else if (mode == QLatin1String("401") || mode == QLatin1String("404")
                   || mode == QLatin1String("503")) {
            // toInt on the exact strings "401", "404" and "503" yields the status itself. A
            // non-zero errorStatus is what later checks use to tell these modes apart from reject,
            // reject505, hangup and reset, which count toward the same refusing total.
            options->errorStatus = mode.toInt();
            ++refusing;
        } else if (mode == QLatin1String("redirect")) {
            // A non-empty redirectTarget set here is also what makes parse refuse an explicit
            // --redirect-to.
            options->redirectTarget = "/stream";
            ++redirecting;
        } else if (mode == QLatin1String("onvif")) {
            options->onvif = true;
        } else if (mode == QLatin1String("redirect-loop")) {
            options->redirectTarget = "/loop";
            // redirectBack together with the "/loop" target is what sets redirect-loop apart from
            // redirect. Which mode was seen is counted in redirecting, and two of them are
            // refused.
            options->redirectBack = true;
            ++redirecting;
        } else {
            // Returns at the first unknown mode, so the options may already hold flags from the
            // modes before it. parse returns the error without using them further.
            return QStringLiteral("unknown mode \"%1\"").arg(rawMode);
        }
    }
    if (sawHttp && sawBare)
        return QStringLiteral("modes http and bare exclude each other");
    // Example: "silent,exif" has standalone 1 with combinable set and is refused. "silent,http"
    // passes.
    if (standalone > 1 || (standalone == 1 && combinable))
        return QStringLiteral("modes silent, endless and noise stand alone (with http or bare only)");
    // One test covers three rules: two refusal modes together, any refusal mode with bare, and
    // 401/404/503 with silent, endless, noise or one of the combinable modes. Example:
    // "reject,bare" gives refusing 1 with sawBare and is refused.
    if (refusing > 1 || (refusing == 1 && sawBare)
        || (options->errorStatus != 0 && (standalone > 0 || combinable)))
        return QStringLiteral("modes reject, reject505, hangup, reset, 401, 404 and 503 exclude each "
                              "other and bare; 401, 404 and 503 go with http only");
    if (redirecting > 1)
        return QStringLiteral("modes redirect and redirect-loop exclude each other");
    // onvif may share the list only with http, because every other kind of mode is checked here,
    // chunked included.
    if (options->onvif && (sawBare || standalone > 0 || combinable || refusing > 0 || redirecting > 0
                           || options->chunked))
        return QStringLiteral("mode onvif stands alone");
    // Example: "chunked,404" has chunked set and errorStatus 404, so it is refused.
    // "redirect,exif" passes.
    if ((options->chunked || redirecting > 0) && (sawBare || options->errorStatus != 0))
        return QStringLiteral("modes chunked, redirect and redirect-loop go with neither bare nor "
                              "401, 404 and 503");
    // HTTP is on unless bare was named. A list without http, such as "exif", still gives an HTTP
    // camera.
    options->http = !sawBare;
    return QString();
}

} // namespace

// Declares every option, parses, returns early for help and version, then validates option after
// option. It returns at the first error, so only one message is reported per run. The order is
// significant in places: applyModes must run before the path, user and redirect checks, because
// those read options.http, errorStatus and redirectTarget.
CommandLine::Result CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();

    // Options declared with a default value report that default from parser.value even when not
    // given. Such defaults therefore pass through the same checks below and must satisfy them.
    // Options without a default, such as --folder or --user, are read only after isSet.
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default 127.0.0.1). Any other address than loopback "
                       "exposes the camera to the network."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("TCP port (default 8080; 0 picks a free port)."),
        QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption sizeOption(
        QStringLiteral("size"),
        QStringLiteral("Size of the test picture, 16x16 to 8192x8192 (default 320x240)."),
        QStringLiteral("WxH"), QStringLiteral("320x240"));
    const QCommandLineOption fpsOption(
        QStringLiteral("fps"),
        QStringLiteral("Frames per second, 0.01 to 1000 (default 20; 0 = as fast as the client "
                       "reads them)."),
        QStringLiteral("rate"), QStringLiteral("20"));
    const QCommandLineOption qualityOption(
        QStringLiteral("quality"),
        QStringLiteral("JPEG quality of the test picture, 0 to 100 (default 80)."),
        QStringLiteral("quality"), QStringLiteral("80"));
    const QCommandLineOption folderOption(
        QStringLiteral("folder"),
        QStringLiteral("Serve the *.jpg/*.jpeg files of this folder, sorted by name, in a "
                       "loop, as they are, instead of the test picture."),
        QStringLiteral("dir"));
    // Two names for one option. isSet and value answer the same for either spelling.
    const QCommandLineOption framesOption(
        QStringList{QStringLiteral("frames"), QStringLiteral("stall-after")},
        QStringLiteral("Stop sending after this many frames on a connection and keep it open, "
                       "silent, like a camera that hangs (default 0 = no limit)."),
        QStringLiteral("count"), QStringLiteral("0"));
    const QCommandLineOption durationOption(
        QStringLiteral("duration"),
        QStringLiteral("Stop sending this many seconds after the request and keep the "
                       "connection open (default 0 = no limit)."),
        QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption modeOption(
        QStringLiteral("mode"),
        QStringLiteral("What to send: http, bare, exif, burst, cut, garbage, chunked, silent, "
                       "endless, noise, reject, reject505, hangup, reset, 401, 404, 503, "
                       "redirect or redirect-loop, several joined by commas (see above; "
                       "default http)."),
        QStringLiteral("modes"), QStringLiteral("http"));
    const QCommandLineOption burstOption(
        QStringLiteral("burst"),
        QStringLiteral("Frames per burst in mode burst, 1 to 1000 (default 10)."),
        QStringLiteral("count"), QStringLiteral("10"));
    const QCommandLineOption cutAfterOption(
        QStringLiteral("cut-after"),
        QStringLiteral("In mode cut, the number of the frame that is sent only half "
                       "before the connection is closed (default 5)."),
        QStringLiteral("frame"), QStringLiteral("5"));
    const QCommandLineOption rateOption(
        QStringLiteral("rate"),
        QStringLiteral("Megabytes (10^6 bytes) per second in modes endless and noise, "
                       "0.001 to 1000 (default 4)."),
        QStringLiteral("MB/s"), QStringLiteral("4"));
    const QCommandLineOption pathOption(
        QStringLiteral("path"),
        QStringLiteral("Path and query of the stream (default /?action=stream). A request "
                       "whose path differs, or that lacks one of its query items, gets 404."),
        QStringLiteral("path"), QStringLiteral("/?action=stream"));
    const QCommandLineOption userOption(
        QStringLiteral("user"),
        QStringLiteral("User name that HTTP authentication asks for (with --password)."),
        QStringLiteral("name"));
    const QCommandLineOption passwordOption(
        QStringLiteral("password"),
        QStringLiteral("Password that HTTP authentication asks for (with --user)."),
        QStringLiteral("password"));
    const QCommandLineOption authOption(
        QStringLiteral("auth"),
        QStringLiteral("HTTP authentication on the stream and the snapshot: basic or digest "
                       "(default basic once --user is given)."),
        QStringLiteral("scheme"));
    const QCommandLineOption redirectToOption(
        QStringLiteral("redirect-to"),
        QStringLiteral("Answer requests for the stream path with a redirect to this path, which "
                       "serves the stream, or to this absolute http:// or https:// URL."),
        QStringLiteral("target"));
    const QCommandLineOption redirectStatusOption(
        QStringLiteral("redirect-status"),
        QStringLiteral("Status of the redirects: 301, 302, 303, 307 or 308 (default 302)."),
        QStringLiteral("code"), QStringLiteral("302"));
    const QCommandLineOption dropAfterOption(
        QStringLiteral("drop-after"),
        QStringLiteral("Close each connection after this many frames; the camera goes on "
                       "listening (default 0 = never)."),
        QStringLiteral("count"), QStringLiteral("0"));
    const QCommandLineOption downForOption(
        QStringLiteral("down-for"),
        QStringLiteral("Be down for this many seconds after each drop (--drop-after), or, "
                       "without --drop-after, from the start (default 0 = never)."),
        QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption downByOption(
        QStringLiteral("down-by"),
        QStringLiteral("How clients are turned away while down: refuse (the port is closed, "
                       "connecting is refused) or close (a connection is accepted and closed at "
                       "once) (default refuse)."),
        QStringLiteral("how"), QStringLiteral("refuse"));
    const QCommandLineOption continueNumbersOption(
        QStringLiteral("continue-numbers"),
        QStringLiteral("Number the frames of all connections with one count, so that a new "
                       "connection goes on from the camera's last frame instead of 1."));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"),
        QStringLiteral("Tell on standard error when a client comes, the bytes it sends, the "
                       "request line and each header of its requests, how it is answered, and "
                       "when it goes."));
    const QCommandLineOption onvifNameOption(
        QStringLiteral("onvif-name"),
        QStringLiteral("In mode onvif, the camera's name in its discovery scopes (default camsim)."),
        QStringLiteral("name"), QStringLiteral("camsim"));
    const QCommandLineOption onvifStreamUriOption(
        QStringLiteral("onvif-stream-uri"),
        QStringLiteral("In mode onvif, the RTSP URL that GetStreamUri gives for the sub profile "
                       "(default rtsp://127.0.0.1:8554/sub)."),
        QStringLiteral("url"), QStringLiteral("rtsp://127.0.0.1:8554/sub"));
    const QCommandLineOption onvifMainUriOption(
        QStringLiteral("onvif-main-uri"),
        QStringLiteral("In mode onvif, the RTSP URL that GetStreamUri gives for the main profile "
                       "(default rtsp://127.0.0.1:8554/main)."),
        QStringLiteral("url"), QStringLiteral("rtsp://127.0.0.1:8554/main"));
    const QCommandLineOption clockOffsetOption(
        QStringLiteral("clock-offset"),
        QStringLiteral("In mode onvif, seconds the camera's clock is ahead of the real one, "
                       "negative when behind (default 0)."),
        QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption brokenXAddrsOption(
        QStringLiteral("broken-xaddrs"),
        QStringLiteral("In mode onvif, give the services' addresses as http://0.0.0.0/... "
                       "without a port, as some cameras do."));
    const QCommandLineOption discoveryInterfaceOption(
        QStringLiteral("discovery-interface"),
        QStringLiteral("In mode onvif, the network interface whose multicast group the camera "
                       "joins to answer discovery probes, or none (default lo)."),
        QStringLiteral("name"), QStringLiteral("lo"));
    parser.addOptions({listenOption, portOption, sizeOption, fpsOption, qualityOption,
                       folderOption, framesOption, durationOption, modeOption, burstOption,
                       cutAfterOption, rateOption, pathOption, userOption, passwordOption,
                       authOption, redirectToOption, redirectStatusOption, dropAfterOption,
                       downForOption, downByOption, continueNumbersOption, verboseOption,
                       onvifNameOption, onvifStreamUriOption, onvifMainUriOption, clockOffsetOption,
                       brokenXAddrsOption, discoveryInterfaceOption});

    Result result;
    // Sets outcome and text and returns a copy of result. result is captured by reference, so the
    // copy carries whatever options were filled in before the failure.
    const auto fail = [&result](const QString &message) {
        result.outcome = Outcome::Error;
        result.text = message;
        return result;
    };

    // parse rather than process, so unknown options and missing values come back as text instead
    // of ending the program.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Help is checked before version and before any value is validated, so --help still shows the
    // text when other arguments are bad.
    if (parser.isSet(helpOption)) {
        result.outcome = Outcome::ShowHelp;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.outcome = Outcome::ShowVersion;
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    CameraOptions &options = result.options;
    quint64 count = 0;
    double real = 0;

    // --listen always has a value because of its default, so this check always runs, and
    // "localhost" is accepted through parseAddress.
    if (!parseAddress(parser.value(listenOption), &options.listenAddress))
        return fail(QStringLiteral("--listen: not an IP address: %1").arg(parser.value(listenOption)));
    if (!parseCount(parser.value(portOption), 0, 65535, &count))
        return fail(QStringLiteral("--port: expected 0 to 65535, got %1").arg(parser.value(portOption)));
    // The narrowing cast is safe because parseCount has already bounded count to 0..65535.
    options.port = quint16(count);
    if (!parseSize(parser.value(sizeOption), &options.size))
        return fail(QStringLiteral("--size: expected WxH from 16x16 to 8192x8192, got %1").arg(parser.value(sizeOption)));
    // parseReal admits 0..1000, and the second test cuts out the gap between 0 and 0.01. Example:
    // 0.005 is refused, while 0 passes and stands for sending as fast as the client reads.
    if (!parseReal(parser.value(fpsOption), 0, 1000, &options.fps)
        || (options.fps > 0 && options.fps < 0.01))
        return fail(QStringLiteral("--fps: expected 0 or 0.01 to 1000, got %1").arg(parser.value(fpsOption)));
    if (!parseCount(parser.value(qualityOption), 0, 100, &count))
        return fail(QStringLiteral("--quality: expected 0 to 100, got %1").arg(parser.value(qualityOption)));
    options.quality = int(count);
    // Only an explicit --folder is examined. "--folder=" yields an empty name, which is refused
    // rather than read as the current directory.
    if (parser.isSet(folderOption)) {
        options.folder = parser.value(folderOption);
        if (options.folder.isEmpty())
            return fail(QStringLiteral("--folder: empty folder name"));
    }
    // The upper bound of 2^62 keeps frame counts far below the quint64 limit. 0 passes and means
    // no limit, as the option's help says.
    if (!parseCount(parser.value(framesOption), 0, Q_UINT64_C(1) << 62, &options.frameLimit))
        return fail(QStringLiteral("--frames: expected a count, got %1").arg(parser.value(framesOption)));
    if (!parseReal(parser.value(durationOption), 0, 1e9, &options.durationSeconds))
        return fail(QStringLiteral("--duration: expected seconds, got %1").arg(parser.value(durationOption)));
    if (!parseCount(parser.value(burstOption), 1, 1000, &count))
        return fail(QStringLiteral("--burst: expected 1 to 1000, got %1").arg(parser.value(burstOption)));
    options.burstSize = int(count);
    // The minimum is 1 because frames are numbered from 1, so no frame 0 could be cut.
    if (!parseCount(parser.value(cutAfterOption), 1, Q_UINT64_C(1) << 62, &options.cutAfter))
        return fail(QStringLiteral("--cut-after: expected a frame number from 1, got %1").arg(parser.value(cutAfterOption)));
    if (!parseReal(parser.value(rateOption), 0.001, 1000, &real))
        return fail(QStringLiteral("--rate: expected 0.001 to 1000, got %1").arg(parser.value(rateOption)));
    options.floodMegabytesPerSecond = real;
    options.verbose = parser.isSet(verboseOption);
    // Applied here so that every check below can rely on options.http and options.errorStatus
    // being final.
    const QString modeError = applyModes(parser.value(modeOption), &options);
    if (!modeError.isEmpty())
        return fail(QStringLiteral("--mode: ") + modeError);
    // True only for an HTTP camera that is not fixed to an error status. Example: "--mode bare" or
    // "--mode 404" leaves served false, and then --path, --user and --redirect-to are refused.
    const bool served = options.http && options.errorStatus == 0;

    const QString path = parser.value(pathOption);
    // The default "/?action=stream" goes through this check too. Every accepted path starts with a
    // slash and holds only ASCII, so toLatin1 below keeps it intact.
    if (!isTarget(path) || !path.startsWith(QLatin1Char('/')))
        return fail(QStringLiteral("--path: expected a path from /, with an optional query, got %1").arg(path));
    options.streamPath = path.toLatin1();
    // Only an explicit --path is refused when not served. The default stays set harmlessly.
    if (parser.isSet(pathOption) && !served)
        return fail(QStringLiteral("--path: goes with neither mode bare nor 401, 404 and 503"));

    // Comparing two bools with != acts as exclusive or: exactly one of the pair given is an error.
    if (parser.isSet(userOption) != parser.isSet(passwordOption))
        return fail(QStringLiteral("--user and --password go together"));
    if (parser.isSet(authOption) && !parser.isSet(userOption))
        return fail(QStringLiteral("--auth: needs --user and --password"));
    if (parser.isSet(userOption)) {
        options.user = parser.value(userOption);
        options.password = parser.value(passwordOption);
        const QString scheme = parser.value(authOption).toLower();
        // An empty scheme means --auth was not given, and Basic is then the default.
        if (scheme.isEmpty() || scheme == QLatin1String("basic"))
            options.authentication = HttpAuthentication::Scheme::Basic;
        else if (scheme == QLatin1String("digest"))
            options.authentication = HttpAuthentication::Scheme::Digest;
        else
            return fail(QStringLiteral("--auth: expected basic or digest, got %1").arg(parser.value(authOption)));
        // A colon would break the Basic user:password pair. Quotes and backslashes would break the
        // quoted username of a Digest header, so all three are refused along with an empty name.
        if (options.user.isEmpty() || options.user.contains(QLatin1Char(':'))
            || options.user.contains(QLatin1Char('"')) || options.user.contains(QLatin1Char('\\')))
            return fail(QStringLiteral("--user: expected a name without colon, quote or backslash"));
        if (!served)
            return fail(QStringLiteral("--user: goes with neither mode bare nor 401, 404 and 503"));
    }

    if (parser.isSet(redirectToOption)) {
        const QString target = parser.value(redirectToOption);
        // Catches --redirect-to together with mode redirect or redirect-loop, which applyModes has
        // already applied.
        if (!options.redirectTarget.isEmpty())
            return fail(QStringLiteral("--redirect-to: modes redirect and redirect-loop set their own target"));
        const bool absolute = target.startsWith(QLatin1String("http://"))
            || target.startsWith(QLatin1String("https://"));
        if (!isTarget(target) || (!absolute && !target.startsWith(QLatin1Char('/'))))
            return fail(QStringLiteral("--redirect-to: expected a path from / or an http:// or "
                                       "https:// URL, got %1").arg(target));
        if (!served)
            return fail(QStringLiteral("--redirect-to: goes with neither mode bare nor 401, 404 and 503"));
        options.redirectTarget = target.toLatin1();
    }
    // The range 301..308 minus 304 to 306 leaves exactly 301, 302, 303, 307 and 308. Example: 305
    // is refused. The default 302 is validated even when no redirect is configured.
    if (!parseCount(parser.value(redirectStatusOption), 301, 308, &count)
        || (count > 303 && count < 307))
        return fail(QStringLiteral("--redirect-status: expected 301, 302, 303, 307 or 308, got %1").arg(parser.value(redirectStatusOption)));
    options.redirectStatus = int(count);

    if (!parseCount(parser.value(dropAfterOption), 0, Q_UINT64_C(1) << 62, &options.dropAfter))
        return fail(QStringLiteral("--drop-after: expected a count, got %1").arg(parser.value(dropAfterOption)));
    // Real seconds are allowed, so "--down-for 0.5" works. 0 means the camera is never down.
    if (!parseReal(parser.value(downForOption), 0, 1e6, &options.downSeconds))
        return fail(QStringLiteral("--down-for: expected seconds, got %1").arg(parser.value(downForOption)));
    // Lower-cased so "Refuse" or "CLOSE" are also accepted. The default "refuse" always yields a
    // value here.
    const QString downBy = parser.value(downByOption).toLower();
    if (downBy == QLatin1String("refuse"))
        options.downtime = CameraOptions::Downtime::Refuse;
    else if (downBy == QLatin1String("close"))
        options.downtime = CameraOptions::Downtime::Close;
    else
        return fail(QStringLiteral("--down-by: expected refuse or close, got %1").arg(parser.value(downByOption)));
    options.continueNumbers = parser.isSet(continueNumbersOption);

    // These options take effect only in mode onvif. They are tested with isSet, so their defaults
    // alone never trip the check below.
    const QList<QCommandLineOption> onvifOptions{onvifNameOption, onvifStreamUriOption, onvifMainUriOption,
                                                 clockOffsetOption, brokenXAddrsOption,
                                                 discoveryInterfaceOption};
    for (const QCommandLineOption &option : onvifOptions) {
        // names().first() gives the option's primary name for the message, for example
        // "--clock-offset: needs mode onvif".
        if (parser.isSet(option) && !options.onvif)
            return fail(QStringLiteral("--%1: needs mode onvif").arg(option.names().first()));
    }
    if (options.onvif && (parser.isSet(pathOption) || parser.isSet(authOption)))
        return fail(QStringLiteral("mode onvif takes neither --path nor --auth"));
    // The value is read and checked even outside mode onvif. The default "camsim" passes, so only
    // an explicit empty name fails.
    options.onvifName = parser.value(onvifNameOption);
    if (options.onvifName.isEmpty())
        return fail(QStringLiteral("--onvif-name: empty name"));
    // Each pair ties an option to the CameraOptions field it fills. The stored pointer lets one
    // loop body validate and store both URLs.
    for (const auto &[option, uri] : {std::pair{onvifStreamUriOption, &options.onvifStreamUri},
                                      std::pair{onvifMainUriOption, &options.onvifMainUri}}) {
        const QUrl url(parser.value(option), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("rtsp") || url.host().isEmpty())
            return fail(QStringLiteral("--%1: expected an rtsp:// URL, got %2").arg(option.names().first(), parser.value(option)));
        *uri = parser.value(option);
    }
    bool offsetOk = false;
    // Parsed here rather than through parseReal, which has no negative use elsewhere. The bound is
    // symmetric, ±1e8 seconds, and a negative value puts the clock behind.
    options.clockOffsetSeconds = parser.value(clockOffsetOption).toDouble(&offsetOk);
    if (!offsetOk || !std::isfinite(options.clockOffsetSeconds) || std::abs(options.clockOffsetSeconds) > 1e8)
        return fail(QStringLiteral("--clock-offset: expected seconds, got %1").arg(parser.value(clockOffsetOption)));
    options.brokenXAddrs = parser.isSet(brokenXAddrsOption);
    // Taken as given, with no check at this point. The default is "lo".
    options.discoveryInterface = parser.value(discoveryInterfaceOption);
    // Reached only when every check passed. Outcome is left as Result initialises it, and
    // result.options now holds the whole configuration.
    return result;
}

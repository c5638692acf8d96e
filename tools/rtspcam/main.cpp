// SPDX-License-Identifier: MIT
// A test camera that speaks RTSP, for the tests and the benchmark; not
// installed. Serves camsim's numbered test picture as H.264, H.265 or
// motion JPEG on 127.0.0.1.
#include "rtspcamera.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>

#include <glib-unix.h>
#include <gst/gst.h>

namespace {

// Returning G_SOURCE_REMOVE drops this signal watch after its first delivery.
gboolean quit(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}

// Fills options from the arguments. On an unknown value it returns false with text in error, and
// --help prints the help and ends the process with status 0.
bool parse(const QStringList &arguments, RtspCameraOptions &options, QString &error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("An RTSP test camera on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption codec(QStringLiteral("codec"), QStringLiteral("h264, h265 or mjpeg."),
                                   QStringLiteral("codec"), QStringLiteral("h264"));
    const QCommandLineOption path(QStringLiteral("path"), QStringLiteral("The stream's path."),
                                  QStringLiteral("path"), QStringLiteral("/stream"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The port; 0 for a free one."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("WIDTHxHEIGHT."),
                                  QStringLiteral("size"), QStringLiteral("320x240"));
    const QCommandLineOption fps(QStringLiteral("fps"), QStringLiteral("Frames per second."),
                                 QStringLiteral("fps"), QStringLiteral("20"));
    const QCommandLineOption auth(QStringLiteral("auth"), QStringLiteral("none, basic or digest."),
                                  QStringLiteral("auth"), QStringLiteral("none"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("The user."), QStringLiteral("user"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("The password."),
                                      QStringLiteral("password"));
    const QCommandLineOption transports(QStringLiteral("transports"),
                                        QStringLiteral("both, tcp or udp: the others get 461."),
                                        QStringLiteral("transports"), QStringLiteral("both"));
    const QCommandLineOption silentAfter(QStringLiteral("silent-after"),
                                         QStringLiteral("Sends no frame after these, keeping the session."),
                                         QStringLiteral("frames"), QStringLiteral("0"));
    const QCommandLineOption restartEvery(QStringLiteral("restart-every"),
                                          QStringLiteral("Drops every client this often, as a restart."),
                                          QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption logFrames(QStringLiteral("log-frames"),
                                       QStringLiteral("Prints \"frame N sent MS\" for every frame sent."));
    parser.addOptions({codec, path, port, size, fps, auth, user, password, transports, silentAfter, restartEvery,
                       logFrames});
    // Using parse() instead of process() returns errors as text, so main can report them itself
    // and exit with status 2.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::exit(0);
    }
    const QString codecName = parser.value(codec);
    // Codec names must match exactly in lower case; anything else is an error.
    if (codecName == u"h264")
        options.codec = RtspCameraOptions::Codec::H264;
    else if (codecName == u"h265")
        options.codec = RtspCameraOptions::Codec::H265;
    else if (codecName == u"mjpeg")
        options.codec = RtspCameraOptions::Codec::Mjpeg;
    else
        return error = QStringLiteral("unknown codec ") + codecName, false;
    // "none" leaves options.auth as the options struct initialises it.
    const QString authName = parser.value(auth);
    if (authName == u"basic")
        options.auth = RtspCameraOptions::Auth::Basic;
    else if (authName == u"digest")
        options.auth = RtspCameraOptions::Auth::Digest;
    else if (authName != u"none")
        return error = QStringLiteral("unknown auth ") + authName, false;
    // "both" leaves options.transports as initialised, and start() then sets no protocol
    // restriction.
    const QString transportNames = parser.value(transports);
    if (transportNames == u"tcp")
        options.transports = RtspCameraOptions::Transports::TcpOnly;
    else if (transportNames == u"udp")
        options.transports = RtspCameraOptions::Transports::UdpOnly;
    else if (transportNames != u"both")
        return error = QStringLiteral("unknown transports ") + transportNames, false;
    // Anything other than two parts separated by 'x' gives an invalid size, and non-numbers read
    // as 0, so both fail the check below. "100x100" also fails, because 100 is not a multiple of
    // 8.
    const QStringList dimensions = parser.value(size).split(u'x');
    options.size = dimensions.size() == 2 ? QSize(dimensions[0].toInt(), dimensions[1].toInt()) : QSize();
    if (options.size.width() < 64 || options.size.height() < 64 || options.size.width() % 8
        || options.size.height() % 8)
        return error = QStringLiteral("the size must be at least 64x64, in multiples of 8"), false;
    options.path = parser.value(path);
    // Port 0 lets the server pick a free port, which main prints after start().
    options.port = quint16(parser.value(port).toUInt());
    // The frame rate is clamped to 1 through 100, so a non-numeric value, which reads as 0,
    // becomes 1.
    options.fps = qBound(1, parser.value(fps).toInt(), 100);
    options.user = parser.value(user);
    options.password = parser.value(password);
    // A value of 0 for either option turns that behaviour off, because the camera only acts on
    // values above 0.
    options.silentAfterFrames = parser.value(silentAfter).toInt();
    options.restartEverySeconds = parser.value(restartEvery).toInt();
    options.logFrames = parser.isSet(logFrames);
    return true;
}

} // namespace

// The exit status is 2 for bad arguments, 1 when the server cannot listen, and 0 after SIGTERM or
// SIGINT.
int main(int argc, char *argv[])
{
    // Text in the test picture needs a GUI application, but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // Passing no arguments keeps GStreamer from taking options out of the command line before the
    // parser sees it.
    gst_init(nullptr, nullptr);

    RtspCameraOptions options;
    QString error;
    if (!parse(QCoreApplication::arguments(), options, error)) {
        std::fprintf(stderr, "rtspcam: %s\n", qPrintable(error));
        return 2;
    }
    RtspCamera camera(options);
    if (!camera.start()) {
        std::fprintf(stderr, "rtspcam: %s\n", qPrintable(camera.error()));
        return 1;
    }
    // Flushing matters when stdout is a pipe: a process waiting for this line learns the actual
    // port, which matters most when port 0 was asked for.
    std::printf("rtspcam listening on port %u\n", unsigned(camera.port()));
    std::fflush(stdout);

    // The loop runs on the default main context, where start() attached the server's listening
    // source and the restart timer.
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    // The camera is destroyed after this, when main returns, removing the timer and releasing the
    // server.
    g_main_loop_unref(loop);
    return 0;
}

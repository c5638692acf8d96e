// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "recorder/videorecorder.h"
#include "testsupport.h"
#include "recorder/recorderstate.h"
#include "window/widget.h"
#include "window/widgetform.h"

namespace {

// The style that both labels, statuslabel and Image, are expected to carry.
const QString LabelStyle = QStringLiteral("border-width: 1px;border-style: solid;border-color: rgb(0, 0, 110);");

QString textOf(const QWidget *widget)
{
    // A null widget makes every cast fail, so it too gets the placeholder.
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    return QStringLiteral("<no text>");
}

QWidgetList childWidgets(const QWidget &window)
{
    QWidgetList widgets;
    // Direct children only, in the order they were added. A child that is not a widget becomes a
    // null entry, which children() catches with QVERIFY(child).
    for (QObject *child : window.children())
        widgets.append(qobject_cast<QWidget *>(child));
    return widgets;
}

// The title and every child's text, to see that a click changed nothing else.
QMap<QString, QString> textsOf(const QWidget &window)
{
    // Children are keyed by object name, so two children with the same name would count as one.
    QMap<QString, QString> texts{{"window title", window.windowTitle()}};
    for (const QWidget *child : childWidgets(window))
        texts.insert(child->objectName(), textOf(child));
    return texts;
}

// Marks every text looked up in the window's translation context as <text>,
// so a test sees which texts pass through the translation call.
class MarkingTranslator : public QTranslator
{
public:
    // Nothing is loaded into this translator, so it claims not to be empty in order to be treated
    // as one that holds translations.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null string for any other context leaves those texts untranslated. Example: ("Widget",
        // "stoped") gives "<stoped>".
        if (qstrcmp(context, "Widget") != 0)
            return QString();
        return u'<' + QString::fromUtf8(sourceText) + u'>';
    }
};

// Runs a test in an empty working directory, so that any file a slot
// writes shows up and is removed afterwards.
class ScratchDirectory
{
public:
    // The old directory is saved before switching. dir is declared first, so it exists by the time
    // the body changes into it.
    ScratchDirectory() : previous(QDir::currentPath()) { QDir::setCurrent(dir.path()); }
    // The destructor body runs before dir is destroyed, so the temporary directory is no longer
    // the current one when it is removed.
    ~ScratchDirectory() { QDir::setCurrent(previous); }
    // Without QDir::Hidden, hidden files are not listed.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
};

} // namespace

class tst_Form : public QObject
{
    Q_OBJECT

private slots:
    void children_data();
    void children();
    void window();
    void objectName_data();
    void objectName();
    void defaultHostIsPrivateIPv4();
    void textsUseWindowContext_data();
    void textsUseWindowContext();
    void fixedSize_data();
    void fixedSize();

    void buttonTriggersItsOwnSlot_data();
    void buttonTriggersItsOwnSlot();
    void stoprecordLeavesConnection();
    void stopLeavesRecording();
    void closeButton_data();
    void closeButton();
};

void tst_Form::children_data()
{
    // The child's position in window.children(), which is fixed by the order in which the form
    // adds them.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text"); // null: checked by defaultHostIsPrivateIPv4
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<int>("frameShape"); // -1: not a frame

    // Geometry is x, y, width and height in pixels, relative to the window.
    QTest::newRow("connect") << 0 << "QPushButton" << "connect" << QRect(10, 10, 75, 23)
                             << QStringLiteral("连接") << "" << -1;
    QTest::newRow("stop") << 1 << "QPushButton" << "stop" << QRect(90, 10, 75, 23)
                          << QStringLiteral("断开") << "" << -1;
    QTest::newRow("lineEdit") << 2 << "QLineEdit" << "lineEdit" << QRect(170, 10, 113, 20)
                              << QString() << "" << -1;
    QTest::newRow("statuslabel") << 3 << "QLabel" << "statuslabel" << QRect(10, 315, 320, 20)
                                 << "" << LabelStyle << int(QFrame::StyledPanel);
    QTest::newRow("port") << 4 << "QLineEdit" << "port" << QRect(290, 10, 41, 20)
                          << "8080" << "" << -1;
    QTest::newRow("Image") << 5 << "QLabel" << "Image" << QRect(10, 70, 320, 240)
                           << "" << LabelStyle << int(QFrame::NoFrame);
    QTest::newRow("record") << 6 << "QPushButton" << "record" << QRect(10, 40, 75, 23)
                            << QStringLiteral("视频录制") << "" << -1;
    QTest::newRow("stoprecord") << 7 << "QPushButton" << "stoprecord" << QRect(90, 40, 75, 23)
                                << QStringLiteral("停止录制") << "" << -1;
    QTest::newRow("pushButton") << 8 << "QPushButton" << "pushButton" << QRect(170, 39, 75, 23)
                                << QStringLiteral("关闭") << "" << -1;
    QTest::newRow("help") << 9 << "QPushButton" << "help" << QRect(250, 39, 75, 23)
                          << QStringLiteral("帮助") << "" << -1;
}

void tst_Form::children()
{
    QFETCH(int, index);
    QFETCH(QString, className);
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, styleSheet);
    QFETCH(int, frameShape);

    // The window must be shown, since the test checks that every child is visible.
    const WindowDriver shown;
    const Widget &window = shown.window;
    // Exactly ten children, so any extra object such as a layout would shift every index.
    QCOMPARE(window.children().size(), qsizetype(10));
    QWidget *child = childWidgets(window).at(index);
    QVERIFY(child);
    QCOMPARE(child, window.findChild<QWidget *>(name));
    QCOMPARE(QString::fromLatin1(child->metaObject()->className()), className);
    QCOMPARE(child->objectName(), name);
    QCOMPARE(child->geometry(), geometry);
    QVERIFY(!child->isWindow());
    QVERIFY(child->isVisible());
    if (!text.isNull())
        QCOMPARE(textOf(child), text);
    QCOMPARE(child->styleSheet(), styleSheet);
    if (frameShape >= 0)
        QCOMPARE(int(qobject_cast<QFrame *>(child)->frameShape()), frameShape);
}

void tst_Form::window()
{
    // Never shown: this checks the state straight after construction, including that Image has no
    // picture yet.
    const Widget window;
    QCOMPARE(window.objectName(), "Widget");
    QCOMPARE(window.windowTitle(), "Monitor_tarnwick");
    QVERIFY(window.isEnabled());
    QVERIFY(window.isWindow());
    QCOMPARE(window.size(), QSize(339, 339));
    QCOMPARE(window.styleSheet(), QString());
    QVERIFY(window.findChild<QLabel *>("Image")->pixmap().isNull());
}

void tst_Form::objectName_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // setupUi names the host "Widget" only when it has no name yet.
    QTest::newRow("empty") << "" << "Widget";
    QTest::newRow("already set") << "camera" << "camera";
}

void tst_Form::objectName()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QWidget host;
    host.setObjectName(before);
    WidgetForm form;
    form.setupUi(&host);
    QCOMPARE(host.objectName(), after);
    QCOMPARE(form.connect->objectName(), "connect");
}

void tst_Form::defaultHostIsPrivateIPv4()
{
    const Widget window;
    const QString host = window.findChild<QLineEdit *>("lineEdit")->text();
    QHostAddress address;
    QVERIFY2(address.setAddress(host), qPrintable(host));
    QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
    // The round trip rejects text that parses as an address but is written differently from its
    // canonical form.
    QCOMPARE(address.toString(), host); // dotted decimal, nothing around it
    // The three private IPv4 blocks.
    const bool privateNetwork = address.isInSubnet(QHostAddress("10.0.0.0"), 8)
            || address.isInSubnet(QHostAddress("172.16.0.0"), 12)
            || address.isInSubnet(QHostAddress("192.168.0.0"), 16);
    QVERIFY2(privateNetwork, qPrintable(host));
}

void tst_Form::textsUseWindowContext_data()
{
    QTest::addColumn<QString>("child"); // "Widget": the window's title
    QTest::addColumn<QString>("port");  // typed before the click; "{closed}": a port where nothing listens
    QTest::addColumn<QString>("click");
    QTest::addColumn<QString>("shown");

    const QString none;
    QTest::newRow("window title") << "Widget" << none << none << "<Monitor_tarnwick>";
    QTest::newRow("connect") << "connect" << none << none << QStringLiteral("<连接>");
    QTest::newRow("stop") << "stop" << none << none << QStringLiteral("<断开>");
    QTest::newRow("record") << "record" << none << none << QStringLiteral("<视频录制>");
    QTest::newRow("stoprecord") << "stoprecord" << none << none << QStringLiteral("<停止录制>");
    QTest::newRow("pushButton") << "pushButton" << none << none << QStringLiteral("<关闭>");
    QTest::newRow("help") << "help" << none << none << QStringLiteral("<帮助>");
    QTest::newRow("port") << "port" << none << none << "<8080>";
    // Read from a fresh window without the marking translator, so the row expects the default host
    // wrapped in <>.
    const QString host = Widget().findChild<QLineEdit *>("lineEdit")->text();
    QTest::newRow("lineEdit") << "lineEdit" << none << none << u'<' + host + u'>';
    // Labels get the empty text untranslated.
    QTest::newRow("Image") << "Image" << none << none << "";
    QTest::newRow("statuslabel") << "statuslabel" << none << none << "";
    QTest::newRow("status stoped") << "statuslabel" << none << "stop" << "<stoped>";
    QTest::newRow("status invalid port!") << "statuslabel" << "abc" << "connect" << "<invalid port!>";
    // Both rows watch the same label after the same click. QTRY_COMPARE passes as soon as its text
    // appears, so one row sees the status right after the click and the other waits for the failed
    // connection.
    QTest::newRow("status connecting...") << "statuslabel" << "{closed}" << "connect" << "<connecting...>";
    QTest::newRow("status socket error!") << "statuslabel" << "{closed}" << "connect" << "<socket error!>";
}

void tst_Form::textsUseWindowContext()
{
    QFETCH(QString, child);
    QFETCH(QString, port);
    QFETCH(QString, click);
    QFETCH(QString, shown);

    MarkingTranslator translator;
    // Installed before the window is built, so every text the form sets passes through it. Its
    // destructor at the end of the slot takes it out of the application again.
    QVERIFY(qApp->installTranslator(&translator));
    WindowDriver translated;
    if (!port.isNull())
        translated.setPort(port == "{closed}" ? QString::number(closedPort()) : port);
    if (!click.isNull())
        translated.click(qPrintable(click));

    if (child == "Widget")
        QCOMPARE(translated.window.windowTitle(), shown);
    else
        QTRY_COMPARE(textOf(translated.window.findChild<QWidget *>(child)), shown);
}

void tst_Form::fixedSize_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::newRow("larger") << QSize(640, 480);
    QTest::newRow("smaller") << QSize(100, 100);
    QTest::newRow("wider only") << QSize(600, 339);
    QTest::newRow("taller only") << QSize(339, 600);
}

void tst_Form::fixedSize()
{
    QFETCH(QSize, requested);
    WindowDriver shown;
    // Waits until the window is exposed, so the resize requests reach a real, shown window.
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    shown.window.resize(requested);
    // Both resize and setGeometry must leave the size fixed.
    QCOMPARE(shown.window.size(), QSize(339, 339));
    shown.window.setGeometry(QRect(QPoint(20, 20), requested));
    QCOMPARE(shown.window.size(), QSize(339, 339));
}

void tst_Form::buttonTriggersItsOwnSlot_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("debugMessage");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("recordingAfter");

    // Each starts with a recording open, which only its own button finishes.
    QTest::newRow("help") << "help" << "" << "help...\n" << 0 << true;
    // Of the four rows, only stoprecord finishes the open recording. Only help is expected to
    // print a debug message.
    QTest::newRow("stop") << "stop" << "stoped" << QString() << 0 << true;
    QTest::newRow("stoprecord") << "stoprecord" << "" << QString() << 0 << false;
    QTest::newRow("connect") << "connect" << "connecting..." << QString() << 1 << true;
}

void tst_Form::buttonTriggersItsOwnSlot()
{
    QFETCH(QString, button);
    QFETCH(QString, status);
    QFETCH(QString, debugMessage);
    QFETCH(int, connections);
    QFETCH(bool, recordingAfter);

    const ScratchDirectory scratch;
    LoopbackWindow shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    shown.click("record");
    QVERIFY(recording);
    // Kept, so the test can check afterwards that the same writer is still in use and the
    // recording was not restarted.
    const cv::VideoWriter *writer = videoWriter;
    // The one file is the recording in progress, written into the scratch directory.
    QCOMPARE(scratch.files().size(), 1);
    QMap<QString, QString> expectedTexts = textsOf(shown.window);
    // The click may change only the status label's text.
    expectedTexts["statuslabel"] = status;

    if (!debugMessage.isNull())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(debugMessage));
    // Any warning printed during the click fails the test.
    QTest::failOnWarning(QRegularExpression(".*"));
    shown.click(qPrintable(button));
    QCOMPARE(shown.connectionsSoFar(), connections);
    QCOMPARE(shown.status(), status);
    QCOMPARE(textsOf(shown.window), expectedTexts);
    QVERIFY(shown.window.isVisible());
    QCOMPARE(recording, recordingAfter);
    // When the recording is finished, the global writer must be cleared; otherwise it must be the
    // very same object.
    QCOMPARE(videoWriter, recordingAfter ? writer : nullptr);
    // Still exactly one file, so the click created no new file.
    QCOMPARE(scratch.files().size(), 1);
}

void tst_Form::stoprecordLeavesConnection()
{
    LoopbackWindow shown;
    shown.click("connect");
    QTcpSocket *client = shown.waitForClient();
    QVERIFY(client);
    QSignalSpy disconnected(client, &QTcpSocket::disconnected);

    shown.click("stoprecord");
    // The connection still brings the window a picture.
    client->write(makeJpeg(QSize(320, 240)) + QByteArray(4096, '\0'));
    QTRY_VERIFY(!shown.picture().isNull());
    QCOMPARE(disconnected.size(), 0);
    // Stopping the recording leaves the connection and its status as they were.
    QCOMPARE(shown.status(), "connecting...");

    shown.click("stop");
    // Only stop closes the connection.
    QTRY_COMPARE(disconnected.size(), 1);
    QCOMPARE(shown.status(), "stoped");
}

void tst_Form::stopLeavesRecording()
{
    const ScratchDirectory scratch;
    WindowDriver shown;
    // Recording is started directly through the recorder rather than with the button, so that stop
    // can be shown not to touch it.
    QVERIFY(VideoRecorder::instance().start(scratch.filePath("kept.avi")));
    const cv::VideoWriter *writer = videoWriter;
    QVERIFY(writer);

    shown.click("stop");
    QCOMPARE(shown.status(), "stoped");
    QVERIFY(recording);
    QCOMPARE(videoWriter, writer);

    VideoRecorder::instance().stop();
    QVERIFY(!recording);
    // The file outlives both the disconnect and the recorder's stop.
    QCOMPARE(scratch.files(), QStringList{"kept.avi"});
}

void tst_Form::closeButton_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("never connected") << false;
    QTest::newRow("connected") << true;
}

void tst_Form::closeButton()
{
    QFETCH(bool, connected);
    // Without quitOnLastWindowClosed, closing the window would not end exec() below.
    QVERIFY(qApp->quitOnLastWindowClosed());
    QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Declared outside the block, so that the connection can be checked after the window has been
    // destroyed.
    QTcpSocket *client = nullptr;
    {
        WindowDriver shown;
        Widget &window = shown.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (connected) {
            shown.connectTo(server.serverPort());
            QTRY_VERIFY(server.hasPendingConnections());
            client = server.nextPendingConnection();
        }
        const QString statusBefore = shown.status();

        // Closing the only window must end the application's event loop;
        // the guard only keeps a failing run from hanging.
        auto *closeButton = window.findChild<QPushButton *>("pushButton");
        // Queued with a zero timeout, so the click happens inside the event loop that exec()
        // starts.
        QTimer::singleShot(0, closeButton, [closeButton] { QTest::mouseClick(closeButton, Qt::LeftButton); });
        // If the loop does not end within 30 s, exec() returns 1 and the comparison below fails.
        QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window.isVisible());
        QCOMPARE(lastWindowClosed.size(), 1);
        // Closing the window leaves the status text unchanged.
        QCOMPARE(shown.status(), statusBefore);
    }
    if (client)
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
}

QTEST_MAIN(tst_Form)
#include "tst_form.moc"

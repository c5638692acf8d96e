// SPDX-License-Identifier: MIT
#include "windowdriver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>

namespace {

// Finds a child by type and object name; a missing one ends the whole test run through qFatal, so
// callers never get null and never check.
template<typename Child>
Child *childOf(const Widget &window, const char *name)
{
    auto *child = window.findChild<Child *>(QLatin1String(name));
    if (!child)
        qFatal("the window has no %s named %s", Child::staticMetaObject.className(), name);
    return child;
}

} // namespace

WindowDriver::WindowDriver()
{
    // The window's discovery probes, sent once the event loop runs, stay on loopback.
    if (!qEnvironmentVariableIsSet("MONITOR_DISCOVERY_INTERFACES"))
        qputenv("MONITOR_DISCOVERY_INTERFACES", "lo");
    // setFixedSize pins the minimum and maximum too, so no layout change can resize the window
    // afterwards.
    window.setFixedSize(339, 339);
    window.show();
}

void WindowDriver::setHost(const QString &text)
{
    childOf<QLineEdit>(window, "lineEdit")->setText(text);
}

void WindowDriver::setPort(const QString &text)
{
    childOf<QLineEdit>(window, "port")->setText(text);
}

void WindowDriver::setPort(quint16 port)
{
    setPort(QString::number(port));
}

// Host and port are filled before the click, so the connect button sees both fields set.
void WindowDriver::connectTo(quint16 port)
{
    setHost(QStringLiteral("127.0.0.1"));
    setPort(port);
    click("connect");
}

void WindowDriver::click(const char *button)
{
    QTest::mouseClick(childOf<QPushButton>(window, button), Qt::LeftButton);
}

QString WindowDriver::status() const
{
    return childOf<QLabel>(window, "statuslabel")->text();
}

QLabel *WindowDriver::imageLabel() const
{
    return childOf<QLabel>(window, "Image");
}

QPixmap WindowDriver::picture() const
{
    return imageLabel()->pixmap();
}

LoopbackWindow::LoopbackWindow()
{
    // listen() without a port takes any free loopback port; the window is only aimed at it here,
    // and nothing is pressed.
    server.listen(QHostAddress::LocalHost);
    setHost(QStringLiteral("127.0.0.1"));
    setPort(server.serverPort());
}

QTcpSocket *LoopbackWindow::waitForClient()
{
    // qWaitFor runs the event loop while it waits, so the window can connect meanwhile; after its
    // default timeout this gives null.
    if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }))
        return nullptr;
    return server.nextPendingConnection();
}

int LoopbackWindow::connectionsSoFar()
{
    // The marker arrives after every connection opened before it, so all pending connections are
    // taken until the last one taken is the marker, recognised by its peer port. Example: two
    // window connections pending, then the marker: offered holds 3, the result is 2; -1 when the
    // marker never shows up.
    QTcpSocket marker;
    marker.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QList<QTcpSocket *> offered;
    const bool markerArrived = QTest::qWaitFor([&] {
        while (server.hasPendingConnections())
            offered.append(server.nextPendingConnection());
        return marker.state() == QAbstractSocket::ConnectedState && !offered.isEmpty()
            && offered.last()->peerPort() == marker.localPort();
    });
    return markerArrived ? int(offered.size()) - 1 : -1;
}

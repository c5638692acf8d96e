// SPDX-License-Identifier: MIT
#include "closedport.h"

#include <QTcpServer>

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    // The server closes on return, leaving nothing listening on this port.
    return server.serverPort();
}

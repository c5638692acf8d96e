// SPDX-License-Identifier: MIT
#include "window/widget.h"

#include <QMutexLocker>

#include "stream/streamconnection.h"
#include "window/widgetform.h"

void Widget::on_connect_clicked()
{
    // Host and port go over as the fields' raw text; any parsing happens in the connection.
    connection->open(ui->lineEdit->text(), ui->port->text());
}

void Widget::sendrequest()
{
    connection->sendRequest();
}

void Widget::read()
{
    // The connection was given frameBuffer, so the lock keeps other users of it out for the whole
    // read.
    QMutexLocker lock(&bufferMutex);
    connection->readSocket();
}

void Widget::on_stop_clicked()
{
    connection->stop();
}

void Widget::socketerror()
{
    connection->handleSocketError();
}

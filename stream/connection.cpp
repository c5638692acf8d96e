#include "window/widget.h"

#include <QTcpSocket>

#include "stream/portnumber.h"
#include "stream/streamopener.h"
#include "window/widgetform.h"

void Widget::on_connect_clicked()
{
    ui->statuslabel->setText(tr("connecting..."));
    const std::optional<quint16> port = parsePortNumber(ui->port->text());
    if (!port) {
        ui->statuslabel->setText(tr("invalid port!"));
        return;
    }
    opener->open(ui->lineEdit->text(), *port);
}

void Widget::sendrequest()
{
    // Nothing of an earlier connection may end up in front of this stream.
    cutter.clear();
    socket->write(opener->request());
}

void Widget::on_stop_clicked()
{
    opener->stop();
    socket->abort();
    cutter.clear();
    ui->statuslabel->setText(tr("stoped"));
}

void Widget::socketerror()
{
    // A camera that refused the bare request is asked once more; the status stays.
    if (!opener->retriesAfterError())
        ui->statuslabel->setText(tr("socket error!"));
}

// SPDX-License-Identifier: MIT
#include "window/widget.h"

#include <QDebug>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTcpSocket>

#include <cstdlib>

#include "frames/framepipeline.h"
#include "frames/framesize.h"
#include "recorder/videorecorder.h"
#include "stream/streamconnection.h"
#include "window/cameracompleter.h"
#include "window/displaybuffer.h"
#include "window/recordingsink.h"
#include "window/widgetform.h"

namespace {
const char LabelStyle[] = "border-width: 1px;border-style: solid;border-color: rgb(0, 0, 110);";
}

Widget::Widget(QWidget *parent)
    : QWidget(parent)
    , ui(new WidgetForm)
{
    ui->setupUi(this);
    // It has no parent: the destructor deletes it by hand, after the connection that works it has
    // been reset.
    socket = new QTcpSocket;
    // The pipeline is handed this pointer for the shown frame's pixels; the destructor frees the
    // block.
    displayBuffer = static_cast<unsigned char *>(std::malloc(DisplayBufferSize));

    ui->Image->setStyleSheet(LabelStyle);
    ui->statuslabel->setStyleSheet(LabelStyle);

    // These are old-style connections by signature: a completed connection sends the request, new
    // bytes are read, and any socket error is passed on.
    connect(socket, SIGNAL(connected()), this, SLOT(sendrequest()));
    connect(socket, SIGNAL(readyRead()), this, SLOT(read()));
    connect(socket, SIGNAL(errorOccurred(QAbstractSocket::SocketError)), this, SLOT(socketerror()));

    // The sink and the pipeline hang off the picture label, which deletes them, so the window
    // keeps its own ten children.
    auto *recordingSink = new RecordingSink(ui->Image);
    pipeline = new FramePipeline(displayBuffer, recordingSink, ui->Image);
    // The connection is given frameBuffer, which read() guards with bufferMutex.
    connection = std::make_unique<StreamConnection>(socket, frameBuffer);
    // It is owned by the address field; no pointer is kept.
    new CameraCompleter(ui->lineEdit);
    // The picture lives in the display buffer only while it is delivered.
    connect(pipeline, &FramePipeline::frameReady, ui->Image,
            [this](const QImage &display) { ui->Image->setPixmap(QPixmap::fromImage(display)); },
            Qt::DirectConnection);
    // followRecording() then sets frame keeping from the recorder's current state.
    connect(recordingSink, &RecordingSink::recordingStopped, this, [this] {
        showStatus(tr("record error!"));
        followRecording();
    });
    connect(connection.get(), &StreamConnection::imagesReceived, pipeline, &FramePipeline::processDelivery);
    connect(connection.get(), &StreamConnection::pictureReceived, pipeline, &FramePipeline::processPicture);
    // Each of the four handled statuses shows a fixed text in the status label.
    connect(connection.get(), &StreamConnection::statusChanged, this, [this](StreamConnection::Status status) {
        switch (status) {
        case StreamConnection::Status::Connecting:
            return showStatus(tr("connecting..."));
        case StreamConnection::Status::Stopped:
            return showStatus(tr("stoped"));
        case StreamConnection::Status::SocketError:
            return showStatus(tr("socket error!"));
        case StreamConnection::Status::InvalidPort:
            return showStatus(tr("invalid port!"));
        }
    });
}

Widget::~Widget()
{
    // An open recording is finished so that its file plays.
    if (!VideoRecorder::instance().stop())
        qWarning("The recording could not be finished; the next start in its folder repairs it");
    // The connection's attempt works the socket until it ends.
    connection.reset();

    delete ui;
    delete socket;
    std::free(displayBuffer);
    // It is cleared so the process-wide pointer does not keep the freed address.
    displayBuffer = nullptr;
}

void Widget::on_help_clicked()
{
    qDebug("help...\n");
}

void Widget::showStatus(const QString &text)
{
    ui->statuslabel->setText(text);
}

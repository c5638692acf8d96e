// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QWidget>

#include <memory>

class QTcpSocket;
class WidgetForm;
class FramePipeline;
class StreamConnection;

class Widget : public QWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

private slots:
    void on_help_clicked();
    void on_connect_clicked();
    void on_stop_clicked();
    void on_record_clicked();
    void on_stoprecord_clicked();
    void sendrequest();
    void read();
    void socketerror();

private:
    void showStatus(const QString &text);
    void followRecording();

    WidgetForm *ui;
    QTcpSocket *socket;
    QByteArray frameBuffer;
    QMutex bufferMutex;

    std::unique_ptr<StreamConnection> connection;
    FramePipeline *pipeline; // owned by the label it feeds, so that the window keeps its ten children
};

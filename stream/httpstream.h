// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

// The camera's stream fetched by Qt's HTTP client: a GET of the URL, with
// redirects as Qt's default policy follows them (never from https to http),
// chunked replies undone, TLS checked against the system's trust store.
//
// The user's credentials answer one challenge per request, and only one from
// the host and port of the URL asked for, never a host a redirect leads to;
// they are never sent unasked and never printed. Each start has a client of
// its own, so nothing of an earlier request is reused.
class HttpStream : public QObject
{
    Q_OBJECT

public:
    // Bytes of the reply body that the client holds at most; the rest waits
    // in the kernel's socket buffer until the body is read.
    static constexpr qint64 ReadBufferSize = 1024 * 1024;

    explicit HttpStream(QObject *parent = nullptr);
    ~HttpStream() override;

    void start(const QUrl &url, const QString &user = QString(), const QString &password = QString());
    // Ends the request at once; nothing is reported.
    void stop();

signals:
    // Bytes of a 2xx reply's body, in order.
    void received(const QByteArray &bytes);
    // The reply ended: closed, refused or failed. Why goes to the debug output.
    void ended();

private:
    void readBody();
    void answerChallenge(QNetworkReply *challenged, QAuthenticator *authenticator);
    void finish();
    bool isStreamReply() const;

    std::unique_ptr<QNetworkAccessManager> client;
    QPointer<QNetworkReply> reply;
    QUrl asked;
    QString user;
    QString password;
    int challengesAnswered = 0;
};

// SPDX-License-Identifier: MIT
#include "stream/httpstream.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringList>

namespace {
int portOf(const QUrl &url)
{
    return url.port(url.scheme() == u"https" ? 443 : 80);
}

bool sameServer(const QUrl &one, const QUrl &other)
{
    return one.scheme() == other.scheme() && one.host() == other.host() && portOf(one) == portOf(other);
}

QString describeSslErrors(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    return texts.join(QStringLiteral("; "));
}
}

HttpStream::HttpStream(QObject *parent)
    : QObject(parent)
{
}

HttpStream::~HttpStream()
{
    // Not inside one of the reply's signals here: both go at once, before
    // the event loop that would delete them later has ended.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
    }
    delete reply;
    client.reset();
}

void HttpStream::start(const QUrl &url, const QString &newUser, const QString &newPassword)
{
    stop();
    asked = url;
    user = newUser;
    password = newPassword;
    challengesAnswered = 0;

    client = std::make_unique<QNetworkAccessManager>();
    connect(client.get(), &QNetworkAccessManager::authenticationRequired, this, &HttpStream::answerChallenge);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    reply = client->get(request);
    reply->setReadBufferSize(ReadBufferSize);
    connect(reply, &QNetworkReply::readyRead, this, &HttpStream::readBody);
    connect(reply, &QNetworkReply::finished, this, &HttpStream::finish);
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        qWarning("Stream from %s: TLS: %s", qPrintable(asked.host()), qPrintable(describeSslErrors(errors)));
    });
}

void HttpStream::stop()
{
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    reply = nullptr;
    if (client) {
        client->disconnect(this);
        client.release()->deleteLater();
    }
}

bool HttpStream::isStreamReply() const
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

void HttpStream::readBody()
{
    // What the client handed over: usually one piece, taken without a copy
    // and with one note to the client's thread that its read buffer has room
    // again, where readAll() copies and sends two. Should the client count a
    // compressed body's size only in part, readAll() takes the rest.
    QByteArray bytes = reply->read(reply->bytesAvailable());
    if (reply->bytesAvailable() > 0)
        bytes += reply->readAll();
    // An error page's body is no stream.
    if (isStreamReply() && !bytes.isEmpty())
        emit received(bytes);
}

void HttpStream::answerChallenge(QNetworkReply *challenged, QAuthenticator *authenticator)
{
    // Left unanswered, the challenge ends the reply with its 401.
    if (challengesAnswered > 0 || !sameServer(challenged->url(), asked) || (user.isEmpty() && password.isEmpty()))
        return;
    ++challengesAnswered;
    authenticator->setUser(user);
    authenticator->setPassword(password);
}

void HttpStream::finish()
{
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl at = reply->url();
    const QString host = QStringLiteral("%1:%2").arg(at.host()).arg(portOf(at));
    if (error != QNetworkReply::NoError && status > 0)
        qWarning("Stream from %s ended: HTTP %d, %s", qPrintable(host), status, qPrintable(reply->errorString()));
    else if (error != QNetworkReply::NoError)
        qWarning("Stream from %s ended: %s", qPrintable(host), qPrintable(reply->errorString()));
    else
        qWarning("Stream from %s ended: the server closed it", qPrintable(host));
    stop();
    emit ended();
}

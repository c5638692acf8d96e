// SPDX-License-Identifier: MIT
#include "stream/httpattempt.h"

HttpAttempt::HttpAttempt(const QUrl &url, const QString &user, const QString &password, QObject *parent)
    : StreamAttempt(parent)
    , cutter(buffer)
    , url(url)
    , user(user)
    , password(password)
{
    // Heard is emitted for every piece, even one that completes no image; a partial image waits in
    // this attempt's own buffer for later pieces.
    connect(&http, &HttpStream::received, this, [this](const QByteArray &bytes) {
        emit heard();
        const QList<QByteArray> images = cutter.cut(bytes);
        if (!images.isEmpty())
            emit imagesReceived(images);
    });
    connect(&http, &HttpStream::ended, this, &HttpAttempt::ended);
}

void HttpAttempt::start()
{
    http.start(url, user, password);
}

void HttpAttempt::end()
{
    http.stop();
    // Leftover bytes would otherwise end up in front of the first image of the next start.
    cutter.clear();
}

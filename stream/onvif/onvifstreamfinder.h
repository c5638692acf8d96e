// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

// Asks an ONVIF camera for the RTSP URL of its profile that suits a small
// window: the camera's clock (GetSystemDateAndTime, unsigned), its media
// service (GetCapabilities, else GetServices), its profiles (GetProfiles),
// then the chosen profile's GetStreamUri. All calls after the clock are
// signed with a UsernameToken whose created time is the camera's clock.
//
// Every reply is bounded in size and time. The password goes only to the
// host asked: a service address on another host is asked on that host
// instead, and a stream URL on another host comes without credentials.
// Each find() makes one attempt and ends in found() or failed().
class OnvifStreamFinder : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultCallTimeoutMs = 5000;
    static constexpr qint64 MaxReplyBytes = 256 * 1024;

    explicit OnvifStreamFinder(QObject *parent = nullptr);
    ~OnvifStreamFinder() override;

    // Time each SOAP call may take, from the request to the reply's end.
    void setCallTimeout(int milliseconds) { callTimeoutMs = milliseconds; }

    // Starts over, ending any search under way.
    void find(const QString &host, quint16 port = 80, const QString &user = QString(),
              const QString &password = QString());
    // Ends the search; nothing is reported.
    void stop();
    bool isRunning() const;

signals:
    // The stream to play; user and password are empty when the URL is on
    // another host than the one asked. One line on the debug output names
    // the profile and the URL.
    void found(const QUrl &rtspUrl, const QString &user, const QString &password,
               const QString &profileName);
    // Why, in a few words (a SOAP fault such as NotAuthorized, a timeout,
    // not ONVIF, no media service, no profile); also on the debug output.
    void failed(const QString &cause);

private:
    enum class Step { Clock, Capabilities, Services, Profiles, StreamUri };

    void call(Step step, const QUrl &service, const QByteArray &body);
    void readReply();
    void finishCall();
    void answerChallenge(QNetworkReply *challenged, QAuthenticator *authenticator);
    void handle(const QByteArray &body);
    void useMediaService(const QUrl &address);
    void fail(const QString &cause);
    void endCall();
    // The address to call for a service the camera names: on the host asked.
    QUrl onAskedHost(const QUrl &address) const;
    QString cameraName() const;

    QPointer<QNetworkAccessManager> client;
    QPointer<QNetworkReply> reply;
    QTimer callTimer;
    int callTimeoutMs = DefaultCallTimeoutMs;

    Step step = Step::Clock;
    QByteArray received;
    QString host;
    quint16 port = 80;
    QString user;
    QString password;
    QUrl deviceService;
    QUrl mediaService;
    qint64 clockOffsetMs = 0;
    QString profileName;
    QSize profileSize;
    bool challengeAnswered = false;
};

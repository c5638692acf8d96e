// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

struct xcb_connection_t;

// Reads the pixels of other programs' windows on an X server, straight
// from the server (GetImage), without a Qt platform of this process there.
class WindowGrabber
{
public:
    Q_DISABLE_COPY_MOVE(WindowGrabber)
    explicit WindowGrabber(const QString &displayName);
    ~WindowGrabber();
    bool isConnected() const;
    // The area of the window (xdotool's decimal id), as RGB32; null when
    // the window is gone or the area lies outside it.
    QImage grab(const QString &windowId, const QRect &area) const;

private:
    xcb_connection_t *connection = nullptr;
};

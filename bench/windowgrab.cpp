// SPDX-License-Identifier: MIT
#include "windowgrab.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

// xcb_connect returns a connection object even on failure; the failure is reported by isConnected.
WindowGrabber::WindowGrabber(const QString &displayName)
    : connection(xcb_connect(displayName.toLatin1().constData(), nullptr))
{
}

WindowGrabber::~WindowGrabber()
{
    xcb_disconnect(connection);
}

bool WindowGrabber::isConnected() const
{
    return xcb_connection_has_error(connection) == 0;
}

QImage WindowGrabber::grab(const QString &windowId, const QRect &area) const
{
    bool ok = false;
    // The id must be a decimal number; otherwise the result is a null image.
    const xcb_window_t window = windowId.toUInt(&ok);
    if (!ok || !isConnected())
        return {};
    const xcb_get_image_cookie_t cookie =
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, qint16(area.x()), qint16(area.y()),
                      quint16(area.width()), quint16(area.height()), ~0u);
    // Blocks until the server answers. The reply is null when the request fails, for example when
    // the window is gone or the area lies outside it.
    xcb_get_image_reply_t *reply = xcb_get_image_reply(connection, cookie, nullptr);
    if (!reply)
        return {};
    QImage image;
    // Xvfb's 24-bit visual: four bytes a pixel, blue first, as RGB32 on a little-endian machine.
    const qsizetype bytes = qsizetype(area.width()) * area.height() * 4;
    // Pixels are copied only for depth 24 with exactly width × height × 4 bytes, e.g. 20000 for
    // 100 × 50; any other reply gives a null image.
    if (reply->depth == 24 && xcb_get_image_data_length(reply) == bytes) {
        image = QImage(area.size(), QImage::Format_RGB32);
        std::memcpy(image.bits(), xcb_get_image_data(reply), size_t(bytes));
    }
    // xcb allocates the reply with malloc, so it is released with free.
    std::free(reply);
    return image;
}

// SPDX-License-Identifier: MIT
#include "rtspcamera.h"

#include "testpattern.h"

#include <QDateTime>
#include <QImage>

#include <cstdio>

#include <gst/app/gstappsrc.h>
#include <gst/video/video-event.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

namespace {

// One client's pipeline: the frames its source has been given, one each
// time the source asks for data, at the camera's frame rate.
struct Feed
{
    // The camera must outlive the feed; sendFrame reads its options and pictures through this
    // pointer.
    const RtspCamera *camera = nullptr;
    // sent counts the frames pushed so far, so the next frame number is sent + 1.
    quint64 sent = 0;
    // due is the monotonic time in microseconds when the next frame should go; 0 means no frame
    // has been timed yet.
    gint64 due = 0;
};

// Destroy-notify for the feed stored on the source, run when the source releases its data.
void endFeed(gpointer data)
{
    delete static_cast<Feed *>(data);
}

// On the source's streaming thread: the main loop stays free for the RTSP
// requests, which wait there until the pipeline has its first frame.
void sendFrame(GstElement *source, guint, gpointer data)
{
    auto *feed = static_cast<Feed *>(data);
    const RtspCameraOptions &options = feed->camera->options();
    // After the limit it returns without pushing anything, so no more frames flow while the
    // session stays open.
    if (options.silentAfterFrames > 0 && feed->sent >= quint64(options.silentAfterFrames))
        return;
    const gint64 now = g_get_monotonic_time();
    if (feed->due == 0)
        feed->due = now;
    // Adding a fixed step to due, rather than to now, keeps the pacing from drifting. At 20 fps
    // each step is 50000 µs, and a late frame is sent at once with no sleep.
    if (feed->due > now)
        g_usleep(gulong(feed->due - now));
    feed->due += G_USEC_PER_SEC / options.fps;

    // Frame numbers start at 1.
    const quint64 number = feed->sent + 1;
    const QByteArray pixels = feed->camera->picture(number);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, gsize(pixels.size()), nullptr);
    gst_buffer_fill(buffer, 0, pixels.constData(), gsize(pixels.size()));
    // push_buffer takes ownership of the buffer. On failure sent is not advanced, so the same
    // number is tried again on the next request.
    if (gst_app_src_push_buffer(GST_APP_SRC(source), buffer) != GST_FLOW_OK)
        return;
    feed->sent = number;
    if (options.logFrames) {
        std::printf("frame %llu sent %lld\n", static_cast<unsigned long long>(number),
                    static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
    }
}

// A client's stream starts with a key frame, whatever the pipeline made
// while the client was being set up.
void playFromKeyFrame(GstRTSPMedia *, gint state, gpointer source)
{
    // The force-key-unit event starts at the source and travels downstream to the encoder; TRUE
    // asks for all headers too, so a client joining late can decode at once.
    if (state == GST_STATE_PLAYING)
        gst_element_send_event(GST_ELEMENT(source),
                               gst_video_event_new_downstream_force_key_unit(GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE,
                                                                             GST_CLOCK_TIME_NONE, TRUE, 0));
}

void configureMedia(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data)
{
    const auto *camera = static_cast<const RtspCamera *>(data);
    const RtspCameraOptions &options = camera->options();
    GstElement *pipeline = gst_rtsp_media_get_element(media);
    // "source" is the appsrc named in launchLine(). The reference returned here is released at the
    // end of this function.
    GstElement *source = gst_bin_get_by_name_recurse_up(GST_BIN(pipeline), "source");
    gst_object_unref(pipeline);
    // BGRx matches the byte order of QImage's RGB32 pixels on little-endian machines, with width ×
    // height × 4 bytes per frame, exactly what picture() returns.
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                        options.size.width(), "height", G_TYPE_INT, options.size.height(),
                                        "framerate", GST_TYPE_FRACTION, options.fps, 1, nullptr);
    // With max-buffers 1 the appsrc queues at most one frame, which keeps latency low.
    // do-timestamp stamps each buffer with the running time as it is pushed.
    g_object_set(source, "caps", caps, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME,
                 "max-buffers", guint64(1), nullptr);
    gst_caps_unref(caps);
    auto *feed = new Feed;
    feed->camera = camera;
    // The feed ends with its source.
    g_object_set_data_full(G_OBJECT(source), "rtspcam-feed", feed, endFeed);
    g_signal_connect(source, "need-data", G_CALLBACK(sendFrame), feed);
    // connect_object disconnects the handler once the source is gone and passes the source as the
    // handler's data.
    g_signal_connect_object(media, "new-state", G_CALLBACK(playFromKeyFrame), source, GConnectFlags(0));
    gst_object_unref(source);
}

void reportClient(GstRTSPServer *, GstRTSPClient *, gpointer)
{
    std::printf("client connected\n");
    std::fflush(stdout);
}

GstRTSPFilterResult dropClient(GstRTSPServer *, GstRTSPClient *, gpointer)
{
    // Every client is removed, which looks like a camera restart to the clients.
    return GST_RTSP_FILTER_REMOVE;
}

gboolean restart(gpointer server)
{
    std::printf("restarting\n");
    std::fflush(stdout);
    gst_rtsp_server_client_filter(static_cast<GstRTSPServer *>(server), dropClient, nullptr);
    // G_SOURCE_CONTINUE keeps the timer firing every restartEverySeconds.
    return G_SOURCE_CONTINUE;
}

} // namespace

RtspCamera::RtspCamera(const RtspCameraOptions &options)
    : settings(options)
    , pattern(std::make_unique<TestPattern>(options.size, 90))
{
}

RtspCamera::~RtspCamera()
{
    // The timer holds a bare pointer to the server, so it is removed before the server is
    // released.
    if (restartTimer)
        g_source_remove(restartTimer);
    if (server)
        g_object_unref(server);
}

QByteArray RtspCamera::picture(quint64 number) const
{
    const QImage image = pattern->render(number);
    // Copies the raw RGB32 pixels of the rendered pattern, with no JPEG encoding.
    return QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
}

// rtsp-server looks for the payloader named pay0. key-int-max=20 makes a key frame every 20
// frames. config-interval=-1 sends the parameter sets with each key frame. pt 96 is a dynamic
// payload type, and 26 is the static one for JPEG.
QByteArray RtspCamera::launchLine() const
{
    const QByteArray source = "appsrc name=source ! videoconvert ! video/x-raw,format=I420 ! ";
    switch (settings.codec) {
    case RtspCameraOptions::Codec::H264:
        return "( " + source
            + "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=20 bframes=0 threads=1 sliced-threads=false "
              "! rtph264pay name=pay0 pt=96 config-interval=-1 )";
    case RtspCameraOptions::Codec::H265:
        return "( " + source
            + "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=20 "
              "! rtph265pay name=pay0 pt=96 config-interval=-1 )";
    case RtspCameraOptions::Codec::Mjpeg:
        return "( " + source + "jpegenc quality=90 ! rtpjpegpay name=pay0 pt=26 )";
    }
    // Reached only for a codec value outside the enum.
    return {};
}

bool RtspCamera::start()
{
    server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    // The port goes in as a service string; "0" lets the system choose.
    gst_rtsp_server_set_service(server, QByteArray::number(settings.port).constData());

    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launchLine().constData());
    // "both" sets no protocols, leaving the factory's default; the excluded transport then gets
    // 461 Unsupported Transport.
    if (settings.transports == RtspCameraOptions::Transports::TcpOnly)
        gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
    else if (settings.transports == RtspCameraOptions::Transports::UdpOnly)
        gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_UDP);
    // this is passed to the handler, so the camera must outlive the server and every media it
    // creates.
    g_signal_connect(factory, "media-configure", G_CALLBACK(configureMedia), this);

    if (settings.auth != RtspCameraOptions::Auth::None) {
        GstRTSPAuth *auth = gst_rtsp_auth_new();
        // Users who pass authentication get the "viewer" role, and the role added to the factory
        // lets viewers access and construct its media.
        GstRTSPToken *token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
        const QByteArray user = settings.user.toUtf8();
        const QByteArray password = settings.password.toUtf8();
        if (settings.auth == RtspCameraOptions::Auth::Basic) {
            gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
            // The encoded credential string is owned here and freed once it has been added.
            gchar *basic = gst_rtsp_auth_make_basic(user.constData(), password.constData());
            gst_rtsp_auth_add_basic(auth, basic, token);
            g_free(basic);
        } else {
            gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
            gst_rtsp_auth_add_digest(auth, user.constData(), password.constData(), token);
        }
        gst_rtsp_token_unref(token);
        gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                        TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE,
                                        nullptr);
        // The server holds its own reference, so the local one is dropped.
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
    }

    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, settings.path.toUtf8().constData(), factory);
    g_object_unref(mounts);
    g_signal_connect(server, "client-connected", G_CALLBACK(reportClient), nullptr);

    GError *error = nullptr;
    // Creating the source binds the socket, so this is where a port already in use fails.
    GSource *listening = gst_rtsp_server_create_source(server, nullptr, &error);
    if (!listening) {
        lastError = QString::fromUtf8(error ? error->message : "cannot listen");
        g_clear_error(&error);
        return false;
    }
    // The source is attached to the default context, the one that main's GMainLoop runs.
    g_source_attach(listening, nullptr);
    g_source_unref(listening);
    if (settings.restartEverySeconds > 0)
        restartTimer = g_timeout_add_seconds(guint(settings.restartEverySeconds), restart, server);
    return true;
}

quint16 RtspCamera::port() const
{
    // Before start() has created the server, this returns 0.
    return server ? quint16(gst_rtsp_server_get_bound_port(server)) : 0;
}

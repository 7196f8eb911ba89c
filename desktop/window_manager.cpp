/*
 * Speaks to the X window manager over the connection Qt already holds. One public function writes
 * a property on the window; the other sends client messages to the root window, first to end the
 * launcher's feedback, then to ask for activation. Both return early without an X11 connection.
 * xcb only queues these requests, so a path that has queued one flushes before it returns.
 */
#include "desktop/window_manager.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// _MOTIF_WM_HINTS, as window managers read it (Motif's MwmUtil.h).
struct MotifHints {
    // Written to the server as five 32-bit items, so the order and width of the fields are the
    // property's layout.
    std::uint32_t flags, functions, decorations;
    std::int32_t inputMode;
    std::uint32_t status;
};
constexpr std::uint32_t HintsFunctions = 1u << 0;
constexpr std::uint32_t HintsDecorations = 1u << 1;
constexpr std::uint32_t FunctionMove = 1u << 2;
constexpr std::uint32_t FunctionMinimize = 1u << 3;
constexpr std::uint32_t FunctionMaximize = 1u << 4;
constexpr std::uint32_t FunctionClose = 1u << 5;
constexpr std::uint32_t DecorationBorder = 1u << 1;
constexpr std::uint32_t DecorationTitle = 1u << 3;
constexpr std::uint32_t DecorationMenu = 1u << 4;
constexpr std::uint32_t DecorationMinimize = 1u << 5;
constexpr std::uint32_t DecorationMaximize = 1u << 6;

xcb_connection_t* X11Connection()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// A round trip to the local X server, which answers at once while the
// program runs (Qt's own calls wait on it the same way).
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    // The 0 lets the server create a name it does not know yet, so NONE means that the request
    // itself failed. xcb allocates the reply with malloc, hence free.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t Root(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// "remove: ID=<id>" in the startup-notification protocol's chunks of 20
// bytes, the first as _NET_STARTUP_INFO_BEGIN; the id's quotes and
// backslashes escaped as the protocol asks.
void EndStartupFeedback(xcb_connection_t* connection, xcb_window_t window, const QByteArray& id)
{
    QByteArray message = "remove: ID=";
    for (const char c : id) {
        if (c == '"' || c == '\\')
            message += '\\';
        message += c;
    }
    // The closing zero byte marks the message's end and is sent too: an id of 12 plain characters
    // makes 11 + 12 + 1 = 24 bytes, so one chunk of 20 and one of 4, padded with the event's
    // zeros.
    message += '\0';
    const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = Atom(connection, "_NET_STARTUP_INFO");
    for (qsizetype at = 0; at < message.size(); at += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        // The same window in every chunk lets the receiver join those that belong together.
        event.window = window;
        event.type = at == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + at, std::min<qsizetype>(20, message.size() - at));
        xcb_send_event(connection, 0, Root(connection), XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
}

} // namespace

void KeepBorderFromResizing(QWidget& window)
{
    xcb_connection_t* connection = X11Connection();
    if (!connection)
        return;
    const xcb_atom_t atom = Atom(connection, "_MOTIF_WM_HINTS");
    if (atom == XCB_ATOM_NONE)
        return;
    // Resize is the one function left out; the decorations stay, so the window looks as usual.
    const MotifHints hints{HintsFunctions | HintsDecorations,
                           FunctionMove | FunctionMinimize | FunctionMaximize | FunctionClose,
                           DecorationBorder | DecorationTitle | DecorationMenu | DecorationMinimize |
                               DecorationMaximize,
                           0, 0};
    // Replaces the whole property, so hints written earlier do not survive.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), atom, atom,
                        32, 5, &hints);
    xcb_flush(connection);
}

bool ActivateForLauncher(QWidget& window, const QString& startupId)
{
    xcb_connection_t* connection = X11Connection();
    if (!connection)
        return false;
    const auto xid = static_cast<xcb_window_t>(window.winId());
    // Done before the time stamp is looked at, so the feedback ends even when this returns false.
    EndStartupFeedback(connection, xid, startupId.toLatin1());
    static const QRegularExpression stamp(QStringLiteral("_TIME([0-9]+)$"));
    const QRegularExpressionMatch match = stamp.match(startupId);
    bool ok = false;
    // `ok` stays false without a match, and also for a number beyond 32 bits: "x_TIME98765" gives
    // 98765, "x_TIME4294967296" fails.
    const std::uint32_t time = match.hasMatch() ? match.captured(1).toUInt(&ok) : 0;
    if (!ok) {
        xcb_flush(connection);
        return false;
    }
    // Clears only the minimised bit, so a maximised window stays so; shown before the request,
    // which needs a window to activate.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xid;
    event.type = Atom(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1; // from an application
    event.data.data32[1] = time;
    event.data.data32[2] = XCB_NONE;
    // Window managers listen on the root window with these masks.
    xcb_send_event(connection, 0, Root(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    return true;
}

// Acts on the X display as a window manager would, for the lifecycle tests:
//
//   x_probe ping WINDOW COUNT   sends COUNT _NET_WM_PING checks one after the
//                               other; exit 0 when every one was answered
//                               within 5 s, 1 at the first that was not
//   x_probe close WINDOW        asks the window to close (WM_DELETE_WINDOW),
//                               as its close box and Alt+F4 do
//   x_probe cover               maps a window over the whole screen, which
//                               stays after the probe has ended
//   x_probe top                 prints the id of the topmost mapped window
//   x_probe mapped NAME         prints "ready" once it watches the screen,
//                               then the id of the first top-level window
//                               titled NAME to be mapped after that; exit 1
//                               when none is within 30 s
//   x_probe time                prints the X server's time now, as a
//                               launcher stamps a start it makes
//   x_probe used WINDOW TIME    sets the window's _NET_WM_USER_TIME, as a
//                               program does when the user types into it
//
// WINDOW is a window id in decimal or 0x hex, as xdotool prints it.
#include <xcb/xcb.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr auto AnswerTimeout = std::chrono::seconds(5);
// A window that takes longer than this to show is not coming.
constexpr auto MapTimeout = std::chrono::seconds(30);

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void SendProtocolMessage(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocol, std::uint32_t stamp)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(c, "WM_PROTOCOLS");
    message.data.data32[0] = protocol;
    message.data.data32[1] = stamp;
    message.data.data32[2] = window;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

// Waits for the window's answer to ping `stamp`: the message comes back to
// the root window.
bool Answered(xcb_connection_t* c, xcb_atom_t ping, std::uint32_t stamp)
{
    const auto deadline = std::chrono::steady_clock::now() + AnswerTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(c), &std::free);
        if (xcb_connection_has_error(c))
            return false;
        if (!event) {
            struct timespec pause {0, 5'000'000};
            nanosleep(&pause, nullptr);
            continue;
        }
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            continue;
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
        if (message->data.data32[0] == ping && message->data.data32[1] == stamp)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: x_probe ping WINDOW COUNT | close WINDOW | cover | top | mapped NAME | time | used WINDOW TIME\n");
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "x_probe: cannot open the display\n");
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const std::string command = argv[1];

    if (command == "mapped" && argc >= 3) {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::printf("ready\n");
        std::fflush(stdout);
        const std::string name = argv[2];
        const auto deadline = std::chrono::steady_clock::now() + MapTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(c), &std::free);
            if (xcb_connection_has_error(c))
                return 1;
            if (!event) {
                struct timespec pause {0, 1'000'000};
                nanosleep(&pause, nullptr);
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
                continue;
            const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event.get())->window;
            const auto titled = [&](xcb_atom_t property) {
                std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> title(
                    xcb_get_property_reply(
                        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr),
                    &std::free);
                return title && name == std::string(static_cast<const char*>(xcb_get_property_value(title.get())),
                                                    static_cast<std::size_t>(xcb_get_property_value_length(title.get())));
            };
            if (titled(XCB_ATOM_WM_NAME) || titled(Atom(c, "_NET_WM_NAME"))) {
                std::printf("%u\n", window);
                xcb_disconnect(c);
                return 0;
            }
        }
        xcb_disconnect(c);
        return 1;
    }
    if (command == "cover") {
        const xcb_window_t cover = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, root, 0, 0, screens.data->width_in_pixels,
                          screens.data->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual,
                          0, nullptr);
        xcb_map_window(c, cover);
        xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::printf("%u\n", cover);
        xcb_disconnect(c);
        return 0;
    }
    if (command == "top") {
        // The root's children come bottom to top.
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
        xcb_window_t top = XCB_WINDOW_NONE;
        const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
        for (int i = 0; tree && i < xcb_query_tree_children_length(tree.get()); ++i) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), &std::free);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                top = children[i];
        }
        std::printf("%u\n", top);
        xcb_disconnect(c);
        return top == XCB_WINDOW_NONE;
    }
    if (command == "time") {
        // The server stamps the change of a property with its time.
        const xcb_window_t own = xcb_generate_id(c);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, own, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_change_property(c, XCB_PROP_MODE_APPEND, own, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(c);
        while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
            const bool property = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (property)
                std::printf("%u\n", reinterpret_cast<xcb_property_notify_event_t*>(event)->time);
            free(event);
            if (property)
                break;
        }
        xcb_disconnect(c);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "x_probe: WINDOW missing\n");
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0));

    if (command == "used" && argc >= 4) {
        const auto time = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1,
                            &time);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
        return 0;
    }
    if (command == "close") {
        SendProtocolMessage(c, window, Atom(c, "WM_DELETE_WINDOW"), XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
        return 0;
    }
    if (command == "ping" && argc >= 4) {
        // As the window manager: answers to the root window come here.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t selected = xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(c, selected)) {
            std::fprintf(stderr, "x_probe: another client manages the root window\n");
            free(error);
            return 2;
        }
        const xcb_atom_t ping = Atom(c, "_NET_WM_PING");
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            const std::uint32_t stamp = 1000u + static_cast<std::uint32_t>(i);
            SendProtocolMessage(c, window, ping, stamp);
            if (!Answered(c, ping, stamp)) {
                std::printf("ping %d of %d: no answer\n", i + 1, count);
                xcb_disconnect(c);
                return 1;
            }
        }
        std::printf("%d of %d pings answered\n", count, count);
        xcb_disconnect(c);
        return 0;
    }
    std::fprintf(stderr, "x_probe: unknown command %s\n", command.c_str());
    return 2;
}

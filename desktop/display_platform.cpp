#include "desktop/display_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The same connection Qt's X11 layer makes right after, with its own
// reading of DISPLAY and of the X authority. A local display answers or
// refuses at once; a remote one over TCP may take the system's connect
// timeout, as Qt's own connection would.
bool X11Answers(const std::string& display)
{
    if (display.empty())
        return false;
    // A display that is there can still refuse one connection: two starts
    // at once on a loaded machine saw one refused where the next try a
    // moment later was taken. A few tries, 100 ms apart, before the tool
    // says there is no display; a display that is not there refuses them
    // all at once, so only a real refusal costs the wait.
    constexpr int Tries = 4;
    for (int attempt = 1;; ++attempt) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        const bool answers = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        if (answers || attempt == Tries)
            return answers;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The compositor's socket, found as libwayland-client finds it. A connect
// to a local socket answers at once.
bool WaylandAnswers(const std::string& display)
{
    if (!Variable("WAYLAND_SOCKET").empty())
        return true; // handed over by the compositor itself
    if (display.empty())
        return false;
    std::string path = display;
    if (path.front() != '/') {
        const std::string runtime = Variable("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + display;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

// Debian ships Qt's Wayland platform in a package of its own (qt6-wayland).
bool WaylandPluginInstalled()
{
    QStringList folders = QCoreApplication::libraryPaths();
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    for (const QString& folder : folders)
        if (!QDir(folder + QStringLiteral("/platforms"))
                 .entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files)
                 .isEmpty())
            return true;
    return false;
}

} // namespace

DisplayPlatform ChooseDisplayPlatform(const DisplayEnvironment& e)
{
    if (!e.qtPlatform.empty())
        return {};
    if (e.x11Answers)
        return {"xcb", {}};
    if (e.waylandAnswers && e.waylandPluginInstalled)
        return {"wayland", {}};

    const std::string what = "Ondrix kann sein Fenster nicht öffnen: ";
    const std::string todo =
        "Starten Sie Ondrix vom Desktop aus (Anwendungsmenü oder ein Terminal auf dem Desktop), "
        "oder setzen Sie DISPLAY (X11) bzw. WAYLAND_DISPLAY (Wayland) auf die Anzeige des Desktops.";
    if (e.waylandAnswers)
        return {{},
                what + "der Wayland-Desktop \"" + e.waylandDisplay +
                    "\" antwortet, aber Qts Wayland-Anbindung (Paket qt6-wayland) ist nicht installiert, "
                    "und kein X-Server (DISPLAY) antwortet. Installieren Sie qt6-wayland, oder " +
                    "starten Sie Ondrix mit einem X-Server (XWayland)."};
    std::string missing;
    if (!e.x11Display.empty())
        missing += "die X-Anzeige \"" + e.x11Display + "\" (DISPLAY) antwortet nicht";
    if (!e.waylandDisplay.empty())
        missing += std::string(missing.empty() ? "" : ", ") + "der Wayland-Desktop \"" + e.waylandDisplay +
                   "\" (WAYLAND_DISPLAY) antwortet nicht";
    if (missing.empty())
        missing = "es ist keine Anzeige gesetzt (weder DISPLAY noch WAYLAND_DISPLAY)";
    return {{}, what + missing + ". " + todo};
}

DisplayEnvironment ProbeDisplayEnvironment()
{
    DisplayEnvironment e;
    e.qtPlatform = Variable("QT_QPA_PLATFORM");
    if (!e.qtPlatform.empty())
        return e; // the user's choice, not second-guessed
    e.x11Display = Variable("DISPLAY");
    e.waylandDisplay = Variable("WAYLAND_DISPLAY");
    e.x11Answers = X11Answers(e.x11Display);
    e.waylandAnswers = WaylandAnswers(e.waylandDisplay);
    if (e.waylandAnswers)
        e.waylandPluginInstalled = WaylandPluginInstalled();
    return e;
}

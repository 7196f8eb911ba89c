// Plays the user's mouse and keys on a headless mutter, through its remote
// desktop interface on the session bus, for the Wayland crash check:
//
//   remote_input
//
// Reads commands from its input, one a line: "move DX DY" (relative
// pointer motion in pixels), "click" (left button), "key KEYSYM" (press
// and release). The session lives as long as this program's connection.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

constexpr unsigned LeftButton = 0x110; // BTN_LEFT of the kernel's input codes

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    QDBusInterface remote(service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service,
                          QDBusConnection::sessionBus());
    const QDBusReply<QDBusObjectPath> created = remote.call(QStringLiteral("CreateSession"));
    if (!created.isValid()) {
        std::fprintf(stderr, "remote_input: %s\n", qPrintable(created.error().message()));
        return 2;
    }
    QDBusInterface session(service, created.value().path(), service + QStringLiteral(".Session"),
                           QDBusConnection::sessionBus());
    const QDBusMessage started = session.call(QStringLiteral("Start"));
    if (started.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "remote_input: %s\n", qPrintable(started.errorMessage()));
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string word; std::cin >> word;) {
        if (word == "move") {
            double dx = 0, dy = 0;
            std::cin >> dx >> dy;
            session.call(QStringLiteral("NotifyPointerMotionRelative"), dx, dy);
        } else if (word == "click") {
            session.call(QStringLiteral("NotifyPointerButton"), int(LeftButton), true);
            session.call(QStringLiteral("NotifyPointerButton"), int(LeftButton), false);
        } else if (word == "key") {
            unsigned keysym = 0;
            std::cin >> std::hex >> keysym >> std::dec;
            session.call(QStringLiteral("NotifyKeyboardKeysym"), keysym, true);
            session.call(QStringLiteral("NotifyKeyboardKeysym"), keysym, false);
        }
        std::printf("done\n");
        std::fflush(stdout);
    }
    session.call(QStringLiteral("Stop"));
    return 0;
}

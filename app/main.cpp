#include "app/TForm1.h"
#include "app/qt_message_box.h"
#include "app/termination_signals.h"
#include "mixer/alsa_mixer_device.h"
#include "player/alsa_sound_player.h"
#include "tone/sleeper.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/ondrix/ondrix.png")));

    AlsaSoundPlayer player;
    SystemSleeper sleeper;
    QtMessageBox refusals(QMessageBox::NoIcon);
    QtMessageBox errors(QMessageBox::Critical);
    TForm1 form({player, sleeper, refusals, errors, [](int) { return OpenAlsaMixerDevice("default"); }});

    // Told to stop by the session or a terminal: close as the user would,
    // so that the mixer levels found at start go back.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &form, &QWidget::close);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, &QWidget::close);

    form.show();
    return app.exec();
}

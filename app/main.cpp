#include "app/TForm1.h"
#include "app/command_line.h"
#include "desktop/display_platform.h"
#include "keeper/left_notes.h"
#include "app/qt_message_box.h"
#include "app/qt_texts.h"
#include "desktop/session_bus.h"
#include "desktop/single_instance.h"
#include "app/sound_system.h"
#include "desktop/termination_signals.h"
#include "cli/command_line_tool.h"
#include "guard/close_budget.h"
#include "cli/window_send.h"
#include "keeper/keeper.h"
#include "keeper/kept_outputs.h"
#include "mixer/mixer_device.h"
#include "player/sound_output.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs when the program ends by exit() without coming back to main, as Qt
// does when the connection to the display breaks: the levels still go back.
void RestoreAtExit()
{
    if (Form1)
        Form1->ShutDown();
}

// Gives the windows the tool's icon once the window has been painted for
// the first time: finding and loading it costs the start several
// milliseconds, and nobody waits for the icon.
class IconAfterFirstPaint final : public QObject {
public:
    explicit IconAfterFirstPaint(QWidget& window) : window_(window) { window_.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &window_ && event->type() == QEvent::Paint) {
            window_.removeEventFilter(this);
            // Not inside the paint: the icon reaches every window by events.
            QTimer::singleShot(0, this, [] { QApplication::setWindowIcon(QIcon(QStringLiteral(":/ondrix/ondrix.png"))); });
        }
        return false;
    }

private:
    QWidget& window_;
};

} // namespace

int main(int argc, char* argv[])
{
    // The keeper is forked first, while this process has one thread and has
    // touched no level: a copy of it now runs no code but the keeper's, with
    // no exec and no search of the PATH. A run that ends before it holds
    // anything (--help, a wrong command line, no display) tells it nothing,
    // and it ends with the run.
    const std::string noteFolder = LevelsNoteFolder();
    const std::string runtimeNoteFolder = RuntimeNoteFolder();
    KeeperLink keeper = StartKeeper(noteFolder, OpenKeptOutput, runtimeNoteFolder);

    // "ondrix send …" and "ondrix export …" need no display.
    if (IsToolCommand(argc, argv))
        return RunToolCommand(argc, argv, keeper, {noteFolder, runtimeNoteFolder});

    // A session bus that takes connections but does not answer would hold
    // the window's start inside the toolkit, with no deadline.
    AvoidSilentSessionBus();

    // Qt's X11 layer takes the startup id out of the environment as it starts.
    const Activation activation = Activation::FromEnvironment();

    // The whole command line first, before anything needs a display: a wrong
    // one gets the same answer with a display or without, and --help and
    // --version print and end here. Qt's platform without a display takes
    // out the toolkit's own options (-platform, -style...) as the window's
    // start would; it works on a copy, which it shortens.
    // Started with no arguments, as the desktop starts it, there is nothing
    // to check and nothing of the toolkit's to take out: the check's own
    // toolkit start would cost the window several milliseconds.
    CommandLineOptions options;
    std::string platformAsked;
    if (argc > 1) {
        std::vector<char*> copy(argv, argv + argc + 1);
        int copyCount = argc;
        const QByteArray userPlatform = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", "minimal");
        QGuiApplication checking(copyCount, copy.data());
        userPlatform.isNull() ? qunsetenv("QT_QPA_PLATFORM") : qputenv("QT_QPA_PLATFORM", userPlatform);
        options = ParseCommandLine(QGuiApplication::arguments());
        // -platform NAME on the command line is the user's choice too.
        if (QGuiApplication::platformName() != QStringLiteral("minimal"))
            platformAsked = QGuiApplication::platformName().toStdString();
    }

    // Qt would abort with a core where no display answers; say what is
    // missing instead.
    DisplayEnvironment environment = ProbeDisplayEnvironment();
    if (!platformAsked.empty())
        environment.qtPlatform = platformAsked;
    const DisplayPlatform platform = ChooseDisplayPlatform(environment);
    if (!platform.error.empty()) {
        std::fprintf(stderr, "ondrix: %s\n", platform.error.c_str());
        return 1;
    }
    if (!platform.platform.empty())
        qputenv("QT_QPA_PLATFORM", platform.platform.c_str());

    // The window's mixer is opened beside the toolkit's start: a healthy
    // server answers within a few milliseconds, and the start would spend
    // each of them waiting. Opening reads, it touches no level.
    SoundSystem sound = OpenSoundSystem(options.device);
    std::future<std::unique_ptr<MixerDevice>> firstMixer = std::async(std::launch::async, sound.openMixer, 0);

    QApplication app(argc, argv);
    // The desktop matches the window to its entry, and so to its icon, by this id.
    app.setDesktopFileName(QStringLiteral(ONDRIX_APP_ID));
    InstallGermanQtTexts(app);

    // Told to stop by the session or a terminal: close as the user would,
    // so that the mixer levels found at start go back. In place before the
    // levels are first touched.
    TerminationSignals termination(SignalEndWait);

    // A second start brings the running window up and touches nothing.
    SingleInstance instance(SingleInstance::UserFolder());
    const SingleInstance::Claim claim = instance.Take(activation, SingleInstance::HolderStartupMs, &TerminationSignals::Received);
    switch (claim) {
    case SingleInstance::Claim::First:
        break;
    case SingleInstance::Claim::Answered:
        return 0;
    case SingleInstance::Claim::Stopped:
        return 0;
    case SingleInstance::Claim::Sending:
    case SingleInstance::Claim::Silent:
    case SingleInstance::Claim::Unsafe: {
        // Started from the desktop's menu there is no terminal to read
        // stderr: the box says it too. Told to stop meanwhile, it goes.
        // Without a check that only the user's own processes can answer, a
        // second window could hold the output against the first.
        const QString text =
            claim == SingleInstance::Claim::Sending
                ? QStringLiteral("Ondrix sendet gerade (ondrix send). Starten Sie Ondrix, wenn das Senden fertig ist.")
            : claim == SingleInstance::Claim::Silent
                ? QStringLiteral("Ondrix läuft schon, antwortet aber nicht. Beenden Sie das laufende "
                                 "Ondrix (oder warten Sie, bis es antwortet) und starten Sie es dann neu.")
                : QStringLiteral("Ondrix kann nicht sicher prüfen, ob es schon läuft: ein anderer Benutzer "
                                 "belegt seinen Namen, und der Laufzeitordner (XDG_RUNTIME_DIR) fehlt oder "
                                 "gehört nicht Ihnen.");
        std::fprintf(stderr, "ondrix: %s\n", qPrintable(text));
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(MessageBoxCaption), text, QMessageBox::Ok);
        QObject::connect(&termination, &TerminationSignals::received, &box, &QMessageBox::reject);
        if (!TerminationSignals::Received())
            box.exec();
        return 1;
    }
    }

    // The keeper hears from the guard and from the mend of left notes.
    KeeperReports reports(
        sound.cardMixer, [&keeper](const std::vector<SavedOutput>& outputs) { keeper.Tell(outputs); },
        [&keeper](const std::vector<SavedOutput>& stillOut) { keeper.StandDown(stillOut); });

    // Levels left out by an Ondrix that ended together with its keeper go
    // back before anything is saved, so what is saved is the user's own:
    // the window's mixer shows no output until then. Outputs not there now
    // stay in this run's note. The window does not wait for it.
    // A note not used, or a note that cannot be kept on the disk, is told
    // in a box once the window is up.
    LeftNotesMend mend(
        {noteFolder, runtimeNoteFolder}, keeper.Id(), OpenKeptOutput,
        [&reports](const std::vector<SavedOutput>& away) { reports.Carried(away); },
        [](const std::string& text) {
            QMetaObject::invokeMethod(
                qApp, [text] { QtMessageBox(QMessageBox::Warning).Show(text); }, Qt::QueuedConnection);
        });
    const auto openMixer = [&mend, &firstMixer, open = sound.openMixer](int mixerId) {
        return mend.HoldBack(mixerId == 0 && firstMixer.valid() ? firstMixer.get() : open(mixerId));
    };

    QtMessageBox errors(QMessageBox::Critical);
    TForm1 form({*sound.output, errors, openMixer,
                 [&reports](const std::vector<SavedOutput>& held) { reports.Held(held); },
                 [&reports](const std::vector<SavedOutput>& stillOut) { reports.StandDown(stillOut); }});
    std::atexit(RestoreAtExit);

    // The session's end needs no handler here: the session manager's "die"
    // reaches Qt as a quit, which closes the window like its close box. A
    // session save (commit data) is no end: the tool runs on and holds, also
    // when the logout it was part of is called off.

    // Closed from outside, the tool ends even when a box of its own is
    // still open (one shown while the window was not the active one has no
    // parent to close with it).
    const auto closeFromOutside = [&form] {
        if (form.close())
            QCoreApplication::quit();
    };
    QObject::connect(&termination, &TerminationSignals::received, &form, closeFromOutside);
    QObject::connect(&instance, &SingleInstance::activationRequested, &form,
                     [&form](const Activation& request) { form.BringToFront(request); });
    // `ondrix send` while the window is open: the window sends.
    WindowSends sends(instance, form);

    form.show();
    IconAfterFirstPaint icon(form);
    const int status = app.exec();
    // The loop can also end without the close event (the session ended
    // it): the levels go back all the same.
    form.ShutDown();
    // The levels are back or with the keeper (a note not mended stays for
    // the next start), so the tool ends here, without taking anything down:
    // a sequence whose thread did not end when it was stopped, or a mend of
    // left notes still under way, waits on something that does not answer
    // and uses what would be destroyed; and taking the window down goes
    // through the display, which may not answer either (an X server stopped
    // at the close would hold the end until it runs again).
    std::fflush(nullptr);
    std::_Exit(status);
}

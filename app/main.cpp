#include "app/TForm1.h"
#include "app/command_line.h"
#include "app/qt_message_box.h"
#include "app/single_instance.h"
#include "app/sound_system.h"
#include "app/termination_signals.h"
#include "keeper/keeper.h"
#include "player/sound_player.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Runs when the program ends by exit() without coming back to main, as Qt
// does when the connection to the display breaks: the levels still go back.
void RestoreAtExit()
{
    if (Form1)
        Form1->ShutDown();
}

// --help and --version print a few lines and end; they need no display,
// which a QApplication would insist on before it could print them.
bool OnlyPrints(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"-h", "--help", "-?", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

// In the names the note knows them by, with the outputs carried from a note
// of an earlier run that are not held now.
std::vector<SavedOutput> ForKeeper(const std::vector<SavedOutput>& outputs, const std::vector<SavedOutput>& carried,
                                   const std::string& cardMixer)
{
    std::vector<SavedOutput> kept;
    for (const SavedOutput& output : outputs)
        kept.push_back({KeptOutputName(output.output, cardMixer), output.levels});
    for (const SavedOutput& output : carried) {
        bool held = false;
        for (const SavedOutput& k : kept)
            held = held || k.output == output.output;
        if (!held)
            kept.push_back(output);
    }
    return kept;
}

} // namespace

int main(int argc, char* argv[])
{
    if (OnlyPrints(argc, argv)) {
        QCoreApplication printing(argc, argv);
        ParseCommandLine(QCoreApplication::arguments());
        return 0;
    }

    // The keeper is forked first, while this process has one thread and has
    // touched no level: a copy of it now runs no code but the keeper's, with
    // no exec and no search of the PATH.
    const std::string noteFolder = LevelsNoteFolder();
    KeeperLink keeper = StartKeeper(noteFolder, OpenKeptOutput);

    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/ondrix/ondrix.png")));
    // The desktop matches the window to its entry, and so to its icon, by this id.
    app.setDesktopFileName(QStringLiteral(ONDRIX_APP_ID));
    const CommandLineOptions options = ParseCommandLine(QApplication::arguments());

    // Told to stop by the session or a terminal: close as the user would,
    // so that the mixer levels found at start go back. In place before the
    // levels are first touched.
    TerminationSignals termination;

    // A second start brings the running window up and touches nothing.
    SingleInstance instance(SingleInstance::UserFolder());
    switch (instance.Take()) {
    case SingleInstance::Claim::First:
        break;
    case SingleInstance::Claim::Answered:
        return 0;
    case SingleInstance::Claim::Silent:
        std::fprintf(stderr, "ondrix: another Ondrix is running but does not answer\n");
        return 1;
    }

    SoundSystem sound = OpenSoundSystem(options.device);

    // Levels left out by an Ondrix that ended together with its keeper go
    // back before anything is saved, so what is saved is the user's own.
    // Outputs not there now stay in this run's note.
    const std::vector<SavedOutput> carried =
        MendLeftNotes(noteFolder, keeper.Id(), OpenKeptOutput,
                      [&keeper](const std::vector<SavedOutput>& away) { keeper.Tell(away); });

    QtMessageBox refusals(QMessageBox::NoIcon);
    QtMessageBox errors(QMessageBox::Critical);
    const std::string cardMixer = sound.cardMixer;
    TForm1 form({*sound.output, refusals, errors, sound.openMixer,
                 [&keeper, &carried, cardMixer](const std::vector<SavedOutput>& outputs) {
                     keeper.Tell(ForKeeper(outputs, carried, cardMixer));
                 },
                 [&keeper, &carried, cardMixer](const std::vector<SavedOutput>& stillOut) {
                     keeper.StandDown(ForKeeper(stillOut, carried, cardMixer));
                 }});
    std::atexit(RestoreAtExit);

    // Closed from outside, the tool ends even when a box of its own is
    // still open (one shown while the window was not the active one has no
    // parent to close with it).
    const auto closeFromOutside = [&form] {
        if (form.close())
            QCoreApplication::quit();
    };
    QObject::connect(&termination, &TerminationSignals::received, &form, closeFromOutside);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, closeFromOutside);
    QObject::connect(&instance, &SingleInstance::activationRequested, &form, &TForm1::BringToFront);

    form.show();
    const int status = app.exec();
    // The loop can also end without the close event (the session ended
    // it): the levels go back all the same.
    form.ShutDown();
    return status;
}

// The tool's message boxes with texts of any width: an output's name of ten
// thousand characters (the server refuses it, and the box names it) and a
// long sentence keep the box within the screen.
#include "app/qt_message_box.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessageBox, StaysWithinTheScreen)
{
    const std::string longName(10240, 'n');
    std::string sentence;
    for (int i = 0; i < 200; ++i)
        sentence += "Wort ";
    const std::string texts[] = {
        "Diese Tonausgabe gibt es nicht.\nTonausgabe \"" + longName + "\": Invalid argument",
        sentence,
    };
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    for (const std::string& text : texts) {
        for (const bool details : {false, true}) {
            SCOPED_TRACE(text.substr(0, 40) + (details ? " (with details)" : ""));
            int width = -1;
            QTimer::singleShot(0, [&] {
                QWidget* box = QApplication::activeModalWidget();
                ASSERT_NE(box, nullptr);
                width = box->frameGeometry().width();
                box->close();
            });
            QtMessageBox shown(QMessageBox::Critical);
            details ? shown.ShowWithDetails(text, text) : shown.Show(text);
            EXPECT_GT(width, 0);
            EXPECT_LE(width, screenWidth);
        }
    }
}

} // namespace

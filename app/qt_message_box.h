#pragma once

#include "tone/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>

// A modal box with one OK button, captioned with the tool's name as its
// window shows it ("Ondrix", not the program file's "ondrix"). A text with a
// word too wide for the screen (an output's name of ten thousand
// characters) shows that word cut in its middle, so the box stays on the
// screen; the details keep it whole.
inline constexpr const char* MessageBoxCaption = "Ondrix";

class QtMessageBox final : public MessageBox {
public:
    explicit QtMessageBox(QMessageBox::Icon icon) : icon_(icon) {}

    void Show(const std::string& text) override
    {
        QMessageBox box(icon_, QString::fromLatin1(MessageBoxCaption), QString(), QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setText(FitToScreen(box, QString::fromStdString(text)));
        box.exec();
    }

    void ShowWithDetails(const std::string& text, const std::string& details) override
    {
        QMessageBox box(icon_, QString::fromLatin1(MessageBoxCaption), QString(), QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setText(FitToScreen(box, QString::fromStdString(text)));
        box.setDetailedText(QString::fromStdString(details));
        box.exec();
    }

    // Every word of `text` at most half the screen wide in the box's font;
    // the box wraps the lines between words itself.
    static QString FitToScreen(const QWidget& box, const QString& text)
    {
        const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
        const int widest = screen ? screen->availableGeometry().width() / 2 : 400;
        const QFontMetrics metrics(box.font());
        QString fitted;
        static const QRegularExpression words(QStringLiteral("(\\S+|\\s+)"));
        for (auto match = words.globalMatch(text); match.hasNext();) {
            const QString piece = match.next().captured(0);
            fitted += piece.at(0).isSpace() || metrics.horizontalAdvance(piece) <= widest
                          ? piece
                          : metrics.elidedText(piece, Qt::ElideMiddle, widest);
        }
        return fitted;
    }

private:
    QMessageBox::Icon icon_;
};

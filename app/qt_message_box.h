#pragma once

#include "tone/message_box.h"

#include <QApplication>
#include <QMessageBox>

// A modal box with one OK button, captioned with the tool's name as its
// window shows it ("Ondrix", not the program file's "ondrix").
inline constexpr const char* MessageBoxCaption = "Ondrix";

class QtMessageBox final : public MessageBox {
public:
    explicit QtMessageBox(QMessageBox::Icon icon) : icon_(icon) {}

    void Show(const std::string& text) override
    {
        QMessageBox box(icon_, QString::fromLatin1(MessageBoxCaption), QString::fromStdString(text),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }

    void ShowWithDetails(const std::string& text, const std::string& details) override
    {
        QMessageBox box(icon_, QString::fromLatin1(MessageBoxCaption), QString::fromStdString(text),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.setDetailedText(QString::fromStdString(details));
        box.exec();
    }

private:
    QMessageBox::Icon icon_;
};

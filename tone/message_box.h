#pragma once

#include <string>

// A modal message with one OK button; Show returns once the user closed it.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    virtual void Show(const std::string& text) = 0;
    // The same with figures for whoever looks closer; a box that has no
    // place for them shows them below the text.
    virtual void ShowWithDetails(const std::string& text, const std::string& details)
    {
        Show(details.empty() ? text : text + "\n\n" + details);
    }
};

#pragma once

#include <string>

// A modal message with one OK button; Show returns once the user closed it.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    virtual void Show(const std::string& text) = 0;
};

// Where views put text for the user to paste: the system clipboard in the application, a recorder
// in tests.
#pragma once

#include <QString>

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Empties the clipboard, then puts the text on it as plain text.
    virtual void setText(const QString &text) = 0;
};

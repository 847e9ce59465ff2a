// Shows a file selected in the desktop's file manager.
#pragma once

#include <QString>

class FileReveal {
public:
    virtual ~FileReveal() = default;
    // Never fails visibly: a desktop without a file manager service gets the folder opened.
    virtual void reveal(const QString &path) = 0;
};

// org.freedesktop.FileManager1.ShowItems on the session bus; without that service the folder
// holding the file is opened with xdg-open.
class DesktopFileReveal final : public FileReveal {
public:
    void reveal(const QString &path) override;
};

// Exporting the shown log lines: where to (the chooser, a file dialog in the application and a
// stand-in in tests) and the writing itself.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

class LogExportChooser {
public:
    using Chosen = std::function<void(std::optional<QString> path)>;
    virtual ~LogExportChooser() = default;
    // Asks where to save, proposing `fileName`; `chosen` gets the path, or none when the user
    // cancelled. It may answer after this returns, and never after `parent` is gone.
    virtual void choose(QWidget *parent, const QString &fileName, const QString &message, Chosen chosen) = 0;
};

// A save dialog opened window-modal with open(); the message is its title.
class DialogLogExportChooser final : public LogExportChooser {
public:
    void choose(QWidget *parent, const QString &fileName, const QString &message, Chosen chosen) override;
};

namespace LogExport {

// Writes `text` as UTF-8 to `path` at once and whole, replacing a file there; the error's
// description when it could not.
std::optional<QString> write(const QString &path, const QString &text);

} // namespace LogExport

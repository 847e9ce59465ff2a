/*
 * Saves the shown log lines to a file in two steps. A non-blocking save dialog reports the chosen
 * path, or none, through a callback exactly once. The text is then written as UTF-8 through
 * QSaveFile, so an existing file is replaced only after the whole write commits.
 */
#include "LogExport.h"

#include <QDir>
#include <QFileDialog>
#include <QSaveFile>

void DialogLogExportChooser::choose(QWidget *parent, const QString &fileName, const QString &message, Chosen chosen)
{
    auto *dialog = new QFileDialog(parent, message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(QDir::homePath());
    dialog->selectFile(fileName);
    // One answer per dialog: a path when one was accepted, else none when it closes.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen, answered](const QString &path) {
        if (*answered)
            return;
        *answered = true;
        // An accepted but empty path is reported as none, just like a cancel.
        chosen(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
    });
    QObject::connect(dialog, &QDialog::rejected, dialog, [chosen, answered] {
        if (*answered)
            return;
        *answered = true;
        chosen(std::nullopt);
    });
    // open() returns at once; the dialog deletes itself when it closes.
    dialog->open();
}

namespace LogExport {

std::optional<QString> write(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    // On a short write, cancelling leaves any existing file at the path untouched.
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace LogExport

#include "ui/shell/DiagnosticsSavePanel.h"

#include "Platform/Localization.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace {

// Keeps the awaited dialog alive until the coroutine that awaits it has resumed and read it:
// QCoro resumes through the event queue, so a dialog deleted on close would already be gone
// (and the queued resume with it). Deleted later, once the coroutine is done with it.
class DialogGuard {
public:
    explicit DialogGuard(QFileDialog *dialog) : m_dialog(dialog) { }
    ~DialogGuard()
    {
        if (m_dialog) {
            m_dialog->hide();
            m_dialog->deleteLater();
        }
    }
    DialogGuard(const DialogGuard &) = delete;
    DialogGuard &operator=(const DialogGuard &) = delete;
    QFileDialog *operator->() const { return m_dialog; }
    QFileDialog *get() const { return m_dialog; }
    explicit operator bool() const { return !m_dialog.isNull(); }

private:
    QPointer<QFileDialog> m_dialog;
};

QCoro::Task<std::optional<QString>> choose(QString archive)
{
    const DialogGuard dialog(new QFileDialog(nullptr, Localization::translate(DiagnosticsTexts::saveTitle)));
    dialog->setObjectName(DiagnosticsSavePanel::objectName);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(u"ZIP (*.zip)"_s);
    dialog->setDefaultSuffix(u"zip"_s);
    // Proposed where a user keeps what they hand on, not over the archive itself in the log
    // folder: there a plain Save would ask to replace the very file being saved.
    dialog->setDirectory(DiagnosticsSavePanel::proposedFolder());
    dialog->selectFile(QFileInfo(archive).fileName());
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        co_return std::nullopt;
    co_return files.constFirst();
}

} // namespace

QString DiagnosticsSavePanel::proposedFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir() && downloads != QDir::homePath())
        return downloads;
    return QDir::homePath();
}

DiagnosticsExporter::ChooseTarget DiagnosticsSavePanel::chooser()
{
    return [](QString archive) { return choose(std::move(archive)); };
}

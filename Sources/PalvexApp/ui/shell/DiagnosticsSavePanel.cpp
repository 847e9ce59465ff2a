#include "ui/shell/DiagnosticsSavePanel.h"

#include "Platform/Localization.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<std::optional<QString>> choose(QString archive)
{
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, Localization::translate(DiagnosticsTexts::saveTitle));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(u"ZIP (*.zip)"_s);
    dialog->setDefaultSuffix(u"zip"_s);
    dialog->setDirectory(QFileInfo(archive).absolutePath());
    dialog->selectFile(QFileInfo(archive).fileName());
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

} // namespace

DiagnosticsExporter::ChooseTarget DiagnosticsSavePanel::chooser()
{
    return [](QString archive) { return choose(std::move(archive)); };
}

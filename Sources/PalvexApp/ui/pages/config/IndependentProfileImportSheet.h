// The import of a new stored profile from an address or a local file, in two steps: read and
// check (the preview's figures), then create. The active profile stays as it is. While a step runs
// every control is disabled and the sheet cannot be dismissed.
#pragma once

#include "ProfileImportState.h"

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CapsuleButton;
class QHBoxLayout;
class QWidget;
class SheetField;
class SheetFooter;
class TokenLabel;
struct UiContext;

class IndependentProfileImportSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 600;
    // Asks for one file and answers its path, or none when cancelled.
    using FilePicker = std::function<void(QWidget *parent, std::function<void(std::optional<QString>)> chosen)>;
    // A window-modal file dialog, one existing file of any type.
    static FilePicker dialogPicker();

    explicit IndependentProfileImportSheet(UiContext &context, QWidget *parent = nullptr);
    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }

    const ProfileImportState &state() const { return m_state; }
    SheetField *nameField() const { return m_name; }
    SheetField *sourceField() const { return m_source; }
    CapsuleButton *chooseButton() const { return m_choose; }
    SheetFooter *footer() const { return m_footer; }
    // The preview's figures as shown, or "" without a preview.
    QString figuresText() const;
    void chooseFile();
    void submit();

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();
    void fieldsEdited();
    static QCoro::Task<> runStep(QPointer<IndependentProfileImportSheet> sheet, ProfileImportState::Step step,
        QString name, QString source, QString text);

    UiContext &m_context;
    ProfileImportState m_state;
    FilePicker m_picker;
    SheetField *m_name;
    SheetField *m_source;
    CapsuleButton *m_choose;
    QWidget *m_preview;
    QList<TokenLabel *> m_figures;
    SheetFooter *m_footer;
    bool m_filling = false;
};

// The sheet that changes several selected rules or policy groups at once: the user ticks the
// fields to change and gives their values; the ticked fields become a BatchPatch that the table's
// apply takes at once, or refuses with a message the sheet shows while it stays open. Unticked
// fields keep their values and are never sent.
#pragma once

#include "config/BatchEdits.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

class Clipboard;
class QCheckBox;
class QComboBox;
class QLineEdit;
class SheetFooter;

class ConfigBatchEditSheet : public QDialog {
    Q_OBJECT
public:
    using Apply = std::function<std::optional<QString>(const BatchPatch &patch)>;

    // `section` "Rule" edits rules; any other section edits policy groups.
    ConfigBatchEditSheet(Clipboard &clipboard, QString section, int count, QStringList policies, Apply apply,
                         QWidget *parent = nullptr);

    bool editsRules() const { return m_rules; }
    // The ticked fields of this section, as typed.
    BatchPatch patch() const;
    std::optional<QString> error() const { return m_error; }
    // Presses "更新草稿" (nothing happens while no field is ticked).
    void attempt();

    // The group kinds offered, with their labels.
    static const QList<std::pair<QString, QString>> &groupKinds();
    static QString subtitle(int count);

    QCheckBox *policyBox() const { return m_changePolicy; }
    QComboBox *policyPicker() const { return m_policy; }
    QCheckBox *optionsBox() const { return m_changeOptions; }
    QLineEdit *optionsField() const { return m_options; }
    QCheckBox *typeBox() const { return m_changeType; }
    QComboBox *typePicker() const { return m_type; }
    QCheckBox *urlBox() const { return m_changeURL; }
    QLineEdit *urlField() const { return m_url; }
    QCheckBox *intervalBox() const { return m_changeInterval; }
    QLineEdit *intervalField() const { return m_interval; }
    SheetFooter *footer() const { return m_footer; }

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void refresh();

    bool m_rules;
    Apply m_apply;
    std::optional<QString> m_error;
    QCheckBox *m_changePolicy = nullptr;
    QComboBox *m_policy = nullptr;
    QCheckBox *m_changeOptions = nullptr;
    QLineEdit *m_options = nullptr;
    QCheckBox *m_changeType = nullptr;
    QComboBox *m_type = nullptr;
    QCheckBox *m_changeURL = nullptr;
    QLineEdit *m_url = nullptr;
    QCheckBox *m_changeInterval = nullptr;
    QLineEdit *m_interval = nullptr;
    SheetFooter *m_footer;
};

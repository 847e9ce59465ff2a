// The sheet that adds one rule to the draft or changes one: type, value, policy and options. It
// checks that the rule survives being written as a line and read back, then hands it to the
// table's apply, which answers at once: none when the draft took it (the sheet closes), or a
// message the sheet shows while it stays open.
#pragma once

#include "config/ConfigRule.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

class Clipboard;
class QComboBox;
class QFormLayout;
class QLineEdit;
class SheetFooter;
class TokenLabel;

class RuleConfigSheet : public QDialog {
    Q_OBJECT
public:
    using Apply = std::function<std::optional<QString>(const ConfigRule &rule)>;

    RuleConfigSheet(Clipboard &clipboard, ConfigRule rule, bool isNew, QStringList policies, Apply apply,
                    QWidget *parent = nullptr);

    const ConfigRule &rule() const { return m_rule; }
    std::optional<QString> error() const { return m_error; }
    // Presses "更新草稿".
    void attempt();

    static bool isFinal(const QString &type);
    static bool isLogical(const QString &type);
    // The rule as it would be saved, or none when it does not survive the round trip.
    static std::optional<ConfigRule> checked(ConfigRule rule);

    QComboBox *typePicker() const { return m_type; }
    QLineEdit *valueField() const { return m_value; }
    QComboBox *policyPicker() const { return m_policy; }
    QLineEdit *optionsField() const { return m_options; }
    bool valueRowShown() const;
    bool hintShown() const;
    SheetFooter *footer() const { return m_footer; }

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void edited();
    void setError(const std::optional<QString> &error);

    ConfigRule m_rule;
    Apply m_apply;
    std::optional<QString> m_error;
    QFormLayout *m_form;
    QComboBox *m_type;
    QLineEdit *m_value;
    QComboBox *m_policy;
    QLineEdit *m_options;
    TokenLabel *m_hint;
    SheetFooter *m_footer;
};

namespace EditorPickers {
// Fills a picker with the names (shown and kept as item data exactly as written) and the current
// value appended when it is none of them; selects the current value.
void fill(QComboBox *picker, const QStringList &names, const QString &current);
} // namespace EditorPickers

/*
 * A modal dialog for adding or editing one rule. Its form edits a copy of the rule field by field.
 * The footer's accept, or Return/Enter without modifiers, runs attempt(). attempt() validates with
 * checked(), which normalises, serialises and requires the line to read back to the same rule,
 * then hands the rule to the apply callback, whose message keeps the dialog open. Every edit hides
 * the value row for FINAL, shows the nesting hint for AND/OR/NOT and clears the error.
 */
#include "RuleConfigSheet.h"

#include "EditorTexts.h"

#include "ui/kit/Notices.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/SheetSizing.h"

#include "Platform/Localization.h"

#include <QComboBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

void EditorPickers::fill(QComboBox *picker, const QStringList &names, const QString &current)
{
    // Signals are blocked, so clearing and refilling never report an index change for a value the
    // caller still holds.
    const QSignalBlocker blocker(picker);
    picker->clear();
    // Rule types and policy names are the profile's words: shown as written, in every language.
    for (const QString &name : names)
        picker->addItem(name, name);
    // A current value missing from the names is appended, so the picker shows it and the rule
    // keeps it. For example, a policy that is not among the policies becomes the last item.
    if (!names.contains(current))
        picker->addItem(current, current);
    picker->setCurrentIndex(picker->findData(current));
}

RuleConfigSheet::RuleConfigSheet(Clipboard &clipboard, ConfigRule rule, bool isNew, QStringList policies,
                                 Apply apply, QWidget *parent)
    : QDialog(parent), m_rule(std::move(rule)), m_apply(std::move(apply))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(Localization::translate(isNew ? EditorTexts::newRule : EditorTexts::editRule));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(24);
    column->addWidget(new TokenLabel(windowTitle(), DS::FontToken::title, DS::ColorToken::ink, this));

    m_form = new QFormLayout;
    m_form->setSpacing(10);
    m_form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_type = new QComboBox(this);
    EditorPickers::fill(m_type, ConfigRule::types(), m_rule.type);
    m_value = new QLineEdit(m_rule.value, this);
    m_policy = new QComboBox(this);
    EditorPickers::fill(m_policy, policies, m_rule.policy);
    m_options = new QLineEdit(m_rule.options, this);
    m_options->setPlaceholderText(EditorTexts::optionsPrompt);
    m_hint = new TokenLabel(Localization::translate(EditorTexts::nestingHint), DS::FontToken::small,
                            DS::ColorToken::ink2, this);
    m_hint->setSelectable(true);
    m_form->addRow(Localization::translate(EditorTexts::typeLabel), m_type);
    m_form->addRow(Localization::translate(EditorTexts::valueLabel), m_value);
    m_form->addRow(Localization::translate(EditorTexts::policyLabel), m_policy);
    m_form->addRow(Localization::translate(EditorTexts::optionsLabel), m_options);
    m_form->addRow(m_hint);
    for (QLineEdit *field : {m_value, m_options})
        field->setMinimumWidth(240);
    column->addLayout(m_form);

    m_footer = new SheetFooter(clipboard, EditorTexts::applyDraft, this);
    column->addWidget(m_footer);

    // Each change writes straight into m_rule, so m_rule always holds what the form shows.
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] {
        m_rule.type = m_type->currentData().toString();
        edited();
    });
    connect(m_policy, &QComboBox::currentIndexChanged, this, [this] {
        m_rule.policy = m_policy->currentData().toString();
        edited();
    });
    connect(m_value, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_rule.value = text;
        edited();
    });
    connect(m_options, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_rule.options = text;
        edited();
    });
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::accepted, this, &RuleConfigSheet::attempt);
    // Called once after the connections are made, so the rows' visibility matches the starting
    // type.
    edited();
    SheetSizing::fittedSheet(this, 560);
}

bool RuleConfigSheet::isFinal(const QString &type)
{
    // The comparison is case-insensitive, so final or Final count as FINAL.
    return type.toUpper() == u"FINAL";
}

bool RuleConfigSheet::isLogical(const QString &type)
{
    const QString upper = type.toUpper();
    return upper == u"AND" || upper == u"OR" || upper == u"NOT";
}

std::optional<ConfigRule> RuleConfigSheet::checked(ConfigRule rule)
{
    // Normalising comes first, so both the emptiness checks and the read-back comparison see the
    // normalised rule.
    rule.normalise();
    // Only FINAL may lack a value; every rule needs a policy.
    if ((!isFinal(rule.type) && rule.value.isEmpty()) || rule.policy.isEmpty())
        return std::nullopt;
    const QString line = rule.serialised();
    if (line.contains(u'\n') || line.contains(u'\r'))
        return std::nullopt;
    // Reading the line back is what catches a comma outside parentheses, an unbalanced
    // parenthesis and options with blanks around their commas.
    const std::optional<ConfigRule> read = ConfigRule::fromLine(line);
    // A line that fails to parse, or parses to a different rule, does not survive saving, so it is
    // refused.
    if (!read || *read != rule)
        return std::nullopt;
    return rule;
}

void RuleConfigSheet::attempt()
{
    const std::optional<ConfigRule> rule = checked(m_rule);
    if (!rule) {
        setError(EditorTexts::invalidRule);
        return;
    }
    // The callback returns a message when it refuses the rule and nothing when it took it. With no
    // callback, the dialog simply accepts.
    if (const std::optional<QString> message = m_apply ? m_apply(*rule) : std::nullopt) {
        setError(message);
        return;
    }
    accept();
}

bool RuleConfigSheet::valueRowShown() const
{
    return m_form->isRowVisible(m_value);
}

bool RuleConfigSheet::hintShown() const
{
    return m_form->isRowVisible(m_hint);
}

void RuleConfigSheet::edited()
{
    // The typed value stays in the rule while FINAL hides its row; saving drops it.
    m_form->setRowVisible(m_value, !isFinal(m_rule.type));
    // The hint row follows the type in the same way, so it appears for AND, OR and NOT.
    m_form->setRowVisible(m_hint, isLogical(m_rule.type));
    // Any edit clears a shown error, since the error may no longer hold.
    setError(std::nullopt);
}

void RuleConfigSheet::setError(const std::optional<QString> &error)
{
    // An unchanged error skips the footer, so keystrokes do not reset it.
    if (error == m_error)
        return;
    m_error = error;
    m_footer->setError(error);
}

void RuleConfigSheet::keyPressEvent(QKeyEvent *e)
{
    // A plain Return or Enter goes through attempt(); with modifiers held, the key falls through
    // to QDialog.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        attempt();
        return;
    }
    QDialog::keyPressEvent(e);
}

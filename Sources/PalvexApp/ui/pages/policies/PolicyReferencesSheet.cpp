/*
 * A modal sheet for one policy group in one of two modes, chosen by `request.linkRule`. In link
 * mode it is a form with a rule type and a value, and the primary button saves the rule through
 * `runLink`. Otherwise it is a scrolling read-only list of the group's chain, the rules that name
 * it and its parent groups, and the primary button only closes. `m_busy` is set while a save runs;
 * it disables the body and blocks a second save, reject and window close. `refresh` applies it and
 * keeps the value prompt in step with the chosen type.
 */
#include "PolicyReferencesSheet.h"

#include "PolicyReferencesTexts.h"

#include "api/APIError.h"
#include "api/NodeReference.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/FilledText.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/SheetSizing.h"

#include "Platform/Localization.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::FontToken;
namespace T = PolicyReferencesTexts;

namespace {

QString tx(const QString &text)
{
    return Localization::translate(text);
}

struct RuleChoice {
    QString label;
    QString type;
};

const QList<RuleChoice> &ruleChoices()
{
    // Built once; the labels are translated where the combo is filled. The first entry matches the
    // DOMAIN-SUFFIX that `m_usage` starts with, so the combo's initial choice and the usage agree.
    static const QList<RuleChoice> list{
        {T::domainSuffix, u"DOMAIN-SUFFIX"_s},
        {T::domain, u"DOMAIN"_s},
        {T::processName, u"PROCESS-NAME"_s},
    };
    return list;
}

// A fixed prefix before data: the prefix is translated, the data never is.
QString prefixed(const QString &prefix, const QString &data)
{
    return tx(prefix) + data;
}

} // namespace

PolicyReferencesSheet::PolicyReferencesSheet(UiContext &context, PolicyReferenceRequest request, QWidget *parent)
    : QDialog(parent),
      m_context(context),
      m_request(std::move(request)),
      m_usage{PolicyGroupUse::Mode::rule, u"DOMAIN-SUFFIX"_s, QString()}
{
    setWindowModality(Qt::WindowModal);
    // The label already says " · 策略组" of an imported group; a group of the profile goes by its name.
    const QString title = subscriptionNodeLabel(m_request.name);
    setWindowTitle(title);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget(this);
    outer->addWidget(m_body);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(16);
    // The title holds a name: the header's translation leaves names as they are.
    column->addWidget(new SheetHeader(u"arrow.triangle.branch"_s, title,
                                      m_request.linkRule ? T::linkDetail : T::referencesDetail, m_body));

    if (m_request.linkRule) {
        auto *typeColumn = new QVBoxLayout;
        typeColumn->setSpacing(6);
        typeColumn->addWidget(new TokenLabel(tx(T::ruleType), FontToken::caption, ColorToken::ink2, m_body));
        m_ruleType = new QComboBox(m_body);
        m_ruleType->setAccessibleName(tx(T::ruleType));
        for (const RuleChoice &choice : ruleChoices())
            m_ruleType->addItem(tx(choice.label), choice.type);
        SheetSizing::flexibleWidth(m_ruleType);
        typeColumn->addWidget(m_ruleType);
        column->addLayout(typeColumn);
        m_value = new SheetField(T::value, valuePrompt(m_usage.ruleType), false, m_body);
        column->addWidget(m_value);
        column->addWidget(new TokenLabel(tx(T::beforeFinal), FontToken::small, ColorToken::ink2, m_body));
        column->addStretch(1);

        // `activated` fires only on a user's choice, so the usage follows what was picked in the
        // combo.
        connect(m_ruleType, &QComboBox::activated, this, [this](int index) {
            m_usage.ruleType = m_ruleType->itemData(index).toString();
            // The prompt follows the type at once; the field is rebuilt only for a new prompt.
            refresh();
        });
        // The value is copied on every edit, so `m_usage` is current when the save starts.
        connect(m_value, &SheetField::textChanged, this, [this] { m_usage.value = m_value->text(); });
    } else {
        auto *scroll = new QScrollArea(m_body);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setMinimumHeight(180);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto *content = new QWidget(scroll);
        auto *rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(12);
        const PolicyOrganization &organization = m_request.organization;
        QStringList chain;
        // Each name in the chain is shown by its policy label.
        for (const QString &name : organization.chain(m_request.name))
            chain.append(FilledText::policyLabel(name));
        auto *chainLabel = new TokenLabel(chain.join(T::chainSeparator), FontToken::label, ColorToken::ink, content);
        chainLabel->setSelectable(true);
        chainLabel->setWordWrap(true);
        rows->addWidget(chainLabel);
        const QList<ConfigRule> rules = organization.rulesByPolicy().value(m_request.name);
        const QStringList parents = organization.parentsByPolicy().value(m_request.name);
        QStringList texts;
        // The unreferenced notice appears only when neither a rule nor a parent group names the
        // group.
        if (rules.isEmpty() && parents.isEmpty())
            texts.append(tx(T::unreferenced));
        for (const ConfigRule &rule : rules)
            texts.append(prefixed(T::rulePrefix, rule.type + u' ' + rule.value));
        for (const QString &parent : parents)
            texts.append(prefixed(T::parentPrefix, subscriptionNodeLabel(parent)));
        // `m_referenceTexts` holds the chain first, then each row in the order shown.
        m_referenceTexts.append(chainLabel->text());
        for (const QString &text : std::as_const(texts)) {
            // The notice is recognised by its translated text and drawn in the dimmer colour.
            const bool notice = text == tx(T::unreferenced);
            auto *label = new TokenLabel(text, FontToken::small, notice ? ColorToken::ink2 : ColorToken::ink, content);
            label->setWordWrap(true);
            rows->addWidget(label);
            m_referenceTexts.append(text);
        }
        rows->addStretch(1);
        scroll->setWidget(content);
        column->addWidget(scroll, 1);
    }

    m_footer = new SheetFooter(context.clipboard, m_request.linkRule ? T::saveRule : T::done, m_body);
    column->addWidget(m_footer);
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::accepted, this, &PolicyReferencesSheet::primary);
    refresh();
    SheetSizing::resizableSheet(this, 560, 480, 360, 480);
}

QString PolicyReferencesSheet::valuePrompt(const QString &ruleType)
{
    // Only PROCESS-NAME gets the process example; both domain types share the domain one.
    return ruleType == u"PROCESS-NAME" ? T::processExample : T::domainExample;
}

CapsuleButton *PolicyReferencesSheet::primaryButton() const
{
    return m_footer->primaryButton();
}

CapsuleButton *PolicyReferencesSheet::cancelButton() const
{
    return m_footer->cancelButton();
}

void PolicyReferencesSheet::primary()
{
    // A second activation while a save runs does nothing.
    if (m_busy)
        return;
    if (!m_request.linkRule) {
        accept();
        return;
    }
    // Set before the save's first suspension, so no second save can start.
    m_busy = true;
    refresh();
    // The coroutine is started and not awaited: it returns to this caller at its first suspension,
    // and the QPointer lets it detect a sheet deleted meanwhile.
    runLink(this, m_usage);
}

QCoro::Task<> PolicyReferencesSheet::runLink(QPointer<PolicyReferencesSheet> sheet, PolicyGroupUse usage)
{
    std::optional<QString> message;
    try {
        // This runs before the first suspension, so the sheet is still alive here.
        auto linking = sheet->m_context.commands.edits.linkPolicyRule(sheet->m_request.name, std::move(usage),
                                                               sheet->m_request.path, sheet->m_request.text);
        message = co_await linking;
    } catch (const APIError &error) {
        message = error.message;
    } catch (...) {
        // Any other exception becomes the generic link failure message.
        message = T::linkFailed;
    }
    // After the await, the sheet may have been destroyed; then nothing is touched.
    if (!sheet)
        co_return;
    // The error is stored and `m_busy` cleared before `refresh`, so the body is enabled again; the
    // sheet closes only on success.
    sheet->m_error = message;
    sheet->m_busy = false;
    sheet->m_footer->setError(message);
    sheet->refresh();
    if (!message)
        sheet->accept();
}

void PolicyReferencesSheet::refresh()
{
    // Disabling the body covers every input while a save runs; the dialog itself stays enabled.
    m_body->setEnabled(!m_busy);
    if (m_value) {
        const QString prompt = valuePrompt(m_usage.ruleType);
        // The field shows the translated prompt, so it is compared in translation, while
        // `setPrompt` is given the untranslated text.
        if (m_value->promptText() != Localization::translate(prompt))
            m_value->setPrompt(prompt);
    }
}

QStringList PolicyReferencesSheet::referenceTexts() const
{
    return m_referenceTexts;
}

void PolicyReferencesSheet::reject()
{
    // This blocks the footer's cancel and Escape while a save runs.
    if (m_busy)
        return;
    QDialog::reject();
}

void PolicyReferencesSheet::closeEvent(QCloseEvent *event)
{
    // Closing the window is refused while a save runs.
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void PolicyReferencesSheet::keyPressEvent(QKeyEvent *event)
{
    // Only Return or Enter without modifiers runs the primary action; other keys go to QDialog's
    // handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        primary();
        return;
    }
    QDialog::keyPressEvent(event);
}

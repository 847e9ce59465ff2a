// One policy group's references: the path its traffic takes, the rules that send traffic to it
// and the groups that list it; or, as the rule form, a dedicated DOMAIN-SUFFIX, DOMAIN or
// PROCESS-NAME rule linked to it before FINAL and saved over the text read when the form opened.
#pragma once

#include "PolicyRequests.h"

#include "ui/context/UiContext.h"

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class SheetField;
class SheetFooter;
class CapsuleButton;

class PolicyReferencesSheet : public QDialog {
    Q_OBJECT
public:
    PolicyReferencesSheet(UiContext &context, PolicyReferenceRequest request, QWidget *parent = nullptr);

    const PolicyReferenceRequest &request() const { return m_request; }
    const PolicyGroupUse &usage() const { return m_usage; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }

    // The rule form's parts (null in the references view).
    QComboBox *ruleTypePicker() const { return m_ruleType; }
    SheetField *valueField() const { return m_value; }
    // The references view's rows, top to bottom, as shown (the chain first).
    QStringList referenceTexts() const;
    SheetFooter *footer() const { return m_footer; }
    CapsuleButton *primaryButton() const;
    CapsuleButton *cancelButton() const;

    // The prompt of the value field for a rule type.
    static QString valuePrompt(const QString &ruleType);

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    static QCoro::Task<> runLink(QPointer<PolicyReferencesSheet> sheet, PolicyGroupUse usage);
    void primary();
    void refresh();

    UiContext &m_context;
    PolicyReferenceRequest m_request;
    PolicyGroupUse m_usage;
    bool m_busy = false;
    std::optional<QString> m_error;
    QWidget *m_body;
    QComboBox *m_ruleType = nullptr;
    SheetField *m_value = nullptr;
    QStringList m_referenceTexts;
    SheetFooter *m_footer;
};

// The add-node and add-subscription sheets: window-modal dialogs that hand their input to the page's
// submit and close when it is accepted. A failed attempt keeps the fields and shows the message; a
// sheet closed while its attempt runs lets the submit finish and drops the outcome.
#pragma once

#include "Platform/Clipboard.h"
#include "Platform/Localization.h"

#include <QCoro/QCoroTask>

#include <QDialog>

#include <functional>
#include <optional>

class SheetField;
class SheetFooter;
class SubscriptionIntervalPicker;

namespace AddSheetTexts {
// The starter profile's example host, with a placeholder password.
inline const QString exampleLine
    = QStringLiteral("HK = ss, hk.example.com, 8388, encrypt-method=aes-256-gcm, password=示例口令");
inline const QString examplePassword = QStringLiteral("示例口令");
// The example line in the interface language: its placeholder password is a word, the rest is
// the profile syntax, the same in every language.
inline QString shownExampleLine()
{
    QString line = exampleLine;
    return line.replace(examplePassword, Localization::translate(examplePassword));
}
inline const QString examplePrompt
    = QStringLiteral("例如 HK = ss, hk.example.com, 8388, encrypt-method=aes-256-gcm, password=…");
} // namespace AddSheetTexts

class AddNodeSheet : public QDialog {
    Q_OBJECT
public:
    // What takes a share link or proxy line: none on success, else the message.
    using Submit = std::function<QCoro::Task<std::optional<QString>>(QString input)>;
    AddNodeSheet(Clipboard &clipboard, Submit submit, QWidget *parent = nullptr);
    SheetField *inputField() const { return m_input; }
    SheetFooter *footer() const { return m_footer; }
    bool busy() const { return m_busy; }

private:
    void refresh();
    void attempt();
    friend QCoro::Task<> runAddNode(QPointer<AddNodeSheet> sheet, AddNodeSheet::Submit submit, QString input);
    Submit m_submit;
    SheetField *m_input;
    SheetFooter *m_footer;
    bool m_busy = false;
};

class AddSubscriptionSheet : public QDialog {
    Q_OBJECT
public:
    using Submit = std::function<QCoro::Task<std::optional<QString>>(QString name, QString url, QString filter,
                                                                      QString userAgent, qint64 intervalHours)>;
    AddSubscriptionSheet(Clipboard &clipboard, Submit submit, QWidget *parent = nullptr);
    SheetField *urlField() const { return m_url; }
    SheetField *nameField() const { return m_name; }
    SheetField *filterField() const { return m_filter; }
    SheetField *userAgentField() const { return m_userAgent; }
    SubscriptionIntervalPicker *intervalPicker() const { return m_interval; }
    SheetFooter *footer() const { return m_footer; }
    bool busy() const { return m_busy; }

private:
    void refresh();
    void attempt();
    friend QCoro::Task<> runAddSubscription(QPointer<AddSubscriptionSheet> sheet, AddSubscriptionSheet::Submit submit,
                                            QString name, QString url, QString filter, QString userAgent,
                                            qint64 hours);
    Submit m_submit;
    SheetField *m_url;
    SheetField *m_name;
    SheetField *m_filter;
    SheetField *m_userAgent;
    SubscriptionIntervalPicker *m_interval;
    SheetFooter *m_footer;
    bool m_busy = false;
};

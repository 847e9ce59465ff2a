// The route tester above the rules table: the target field with the test button and the mode
// label; under them the answer (rule · policy and the outbound's tag), the offline note and the
// failure. It shows what the page hands it and reports edits and test requests; it decides nothing.
#pragma once

#include "api/RouteModels.h"

#include <QWidget>

#include <optional>

class CapsuleButton;
class Clipboard;
class ErrorText;
class OutboundTag;
class QLineEdit;
class TokenLabel;

class RouteTesterCard : public QWidget {
    Q_OBJECT
public:
    struct Shown {
        QString target;
        bool testing = false;
        bool running = false;
        std::optional<RouteResult> result;
        bool offline = false;
        std::optional<QString> error;

        bool operator==(const Shown &) const = default;
    };

    explicit RouteTesterCard(Clipboard &clipboard, QWidget *parent = nullptr);
    void present(const Shown &shown);

    QLineEdit *field() const { return m_field; }
    CapsuleButton *testButton() const { return m_button; }
    TokenLabel *modeLabel() const { return m_mode; }
    // The answer's line, the note and the failure; hidden or null while they do not show.
    QWidget *resultLine() const { return m_resultLine; }
    TokenLabel *resultRule() const { return m_rule; }
    TokenLabel *resultPolicy() const { return m_policy; }
    OutboundTag *resultTag() const { return m_tag; }
    TokenLabel *offlineNote() const { return m_note; }
    ErrorText *errorText() const { return m_errorText; }
    const std::optional<QString> &shownError() const { return m_shown.error; }

Q_SIGNALS:
    void targetEdited(const QString &target);
    void checkRequested();

private:
    Clipboard &m_clipboard;
    Shown m_shown;
    bool m_first = true;
    QLineEdit *m_field;
    CapsuleButton *m_button;
    TokenLabel *m_mode;
    QWidget *m_resultLine;
    TokenLabel *m_rule;
    TokenLabel *m_policy;
    OutboundTag *m_tag;
    TokenLabel *m_note;
    ErrorText *m_errorText = nullptr;
    class QVBoxLayout *m_column;
};

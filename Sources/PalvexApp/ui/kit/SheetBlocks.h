// The frame of every form sheet: a header with an icon tile, a title and an explanation; labelled
// fields on recessed wells; a footer with the last attempt's error, cancel and one primary button.
// Also the one-line hint strip pages show above their content, and the update-interval picker.
#pragma once

#include "Platform/Clipboard.h"

#include <QComboBox>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class CapsuleButton;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;
class TokenLabel;

class SheetHeader : public QWidget {
    Q_OBJECT
public:
    SheetHeader(const QString &icon, const QString &title, const QString &detail, QWidget *parent = nullptr);
};

// A caption over a one-line field, or a multi-line field of 4 to 8 lines in 12.5-px monospace.
class SheetField : public QWidget {
    Q_OBJECT
public:
    SheetField(const QString &label, const QString &prompt, bool multiline, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);
    bool placeholderShown() const;
    // The prompt shown while the field is empty, translated here.
    void setPrompt(const QString &prompt);
    QString promptText() const;
    QWidget *editor() const;
    // The rounded box around the editor; controls beside a field take its height.
    QWidget *well() const { return m_well; }

Q_SIGNALS:
    void textChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void follow();
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_text = nullptr;
    TokenLabel *m_prompt;
    QWidget *m_well;
};

class SheetFooter : public QWidget {
    Q_OBJECT
public:
    SheetFooter(Clipboard &clipboard, const QString &primary, QWidget *parent = nullptr);
    // Replaces the error line; none hides it (the example shows only with an error).
    void setError(const std::optional<QString> &error, const std::optional<QString> &example = std::nullopt);
    void setPrimary(const QString &title, bool enabled);
    CapsuleButton *primaryButton() const { return m_primary; }
    CapsuleButton *cancelButton() const { return m_cancel; }
    QWidget *errorView() const { return m_error; }

Q_SIGNALS:
    void cancelled();
    void accepted();

private:
    Clipboard &m_clipboard;
    QVBoxLayout *m_column;
    QWidget *m_error = nullptr;
    CapsuleButton *m_cancel;
    CapsuleButton *m_primary;
};

class GuideStrip : public QWidget {
    Q_OBJECT
public:
    struct Action {
        QString title;
        std::function<void()> run;
    };
    GuideStrip(const QString &icon, const QString &text, std::optional<Action> action = std::nullopt,
               QWidget *parent = nullptr);
};

namespace IntervalChoices {
// The offered intervals in hours: the fixed list, with the bound value added in order.
QList<int> options(int bound);
// "每 n 小时", or "每 n 天" for whole days.
QString label(int hours);
} // namespace IntervalChoices

// The caption "自动更新" over a pop-up of the offered intervals; the choice is a number of hours.
class SubscriptionIntervalPicker : public QWidget {
    Q_OBJECT
public:
    explicit SubscriptionIntervalPicker(int hours = 24, QWidget *parent = nullptr);
    int hours() const { return m_hours; }
    void setHours(int hours);
    QComboBox *popup() const { return m_popup; }
    QWidget *well() const { return m_well; }
    // The pop-up's well is exactly as tall as the field well beside it.
    void matchHeight(const SheetField *field);

Q_SIGNALS:
    void hoursChanged(int hours);

private:
    void fill();
    QWidget *m_well;
    QComboBox *m_popup;
    int m_hours;
};

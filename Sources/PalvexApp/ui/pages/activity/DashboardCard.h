// The fixed-height titled card of the activity page's dashboard: a header row (symbol and title,
// an optional short note, an optional plain action button) over the caller's content, padded and
// put on the card surface. It holds no state of its own and starts no work.
#pragma once

#include "ui/kit/Buttons.h"
#include "ui/kit/Surfaces.h"

#include <QString>

#include <functional>
#include <optional>

class QVBoxLayout;
class TokenLabel;

// The header's button: a symbol and a caption title, no bezel; dimmed while disabled.
class DashboardActionButton : public KitButton {
    Q_OBJECT
public:
    DashboardActionButton(const QString &title, const QString &icon, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_title; // translated
    QString m_icon;
};

class DashboardCard : public CardSurface {
    Q_OBJECT
public:
    static constexpr int cardHeight = 224;
    static constexpr int padding = 20;
    static constexpr int spacing = 16;
    static constexpr int bodySpacing = 12;

    struct Action {
        QString title;
        QString icon;
        std::function<void()> perform;
    };

    DashboardCard(const QString &title, const QString &icon, QWidget *parent = nullptr);

    // The body: a column 12 apart, top-leading, stretched to the room left under the header.
    QVBoxLayout *body() const { return m_body; }
    QWidget *bodyWidget() const { return m_bodyWidget; }

    // Translated when shown; an empty note shows nothing.
    void setNote(const QString &note);
    QString note() const { return m_note; }
    TokenLabel *noteLabel() const { return m_noteLabel; }
    // None: no button, whatever the enabled flag says.
    void setAction(std::optional<Action> action);
    void setActionEnabled(bool enabled);
    DashboardActionButton *actionButton() const { return m_button; }

private:
    QString m_note;
    bool m_actionEnabled = true;
    std::optional<Action> m_action;
    TokenLabel *m_noteLabel = nullptr;
    DashboardActionButton *m_button = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_bodyWidget = nullptr;
    QVBoxLayout *m_body = nullptr;
};

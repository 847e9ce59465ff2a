// Notices, inline errors, empty states, the error banner and the status capsule. Texts are held
// in Chinese and translated when shown; help texts and accessibility labels take the exact key.
#pragma once

class QVariantAnimation;

#include "DesignSystem.h"
#include "Surfaces.h"

#include "Platform/Clipboard.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;
class QHBoxLayout;
class QToolButton;

// A 28 × 28 disc of the tone with a white symbol.
class AlertBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int badgeSize = 28;
    AlertBadge(DS::ColorToken tone, const QString &symbol, QWidget *parent = nullptr);
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    DS::ColorToken m_tone;
    QString m_symbol;
};

// Frames any content as an alert card (padding 12/16/14).
AlertSurface *alertCard(DS::ColorToken tone, QWidget *content, QWidget *parent = nullptr);

class NoticeCard : public AlertSurface {
    Q_OBJECT
public:
    NoticeCard(DS::ColorToken tone, const QString &icon, const QString &title, const QString &detail,
               QWidget *parent = nullptr);
    // The caller's actions, in a row at the trailing edge.
    void addAction(QWidget *action);
    AlertBadge *badge() const { return m_badge; }

private:
    AlertBadge *m_badge;
    QHBoxLayout *m_actions;
};

class ErrorText : public QWidget {
    Q_OBJECT
public:
    ErrorText(Clipboard &clipboard, const QString &raw, std::optional<QString> example = std::nullopt,
              QWidget *parent = nullptr);
    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    // The width that shows the headline and the hint each on one line, measured from their faces:
    // a host narrower than that wraps them.
    int naturalWidth() const { return m_naturalWidth; }

private:
    Clipboard &m_clipboard;
    int m_naturalWidth = 0;
    bool m_open = false;
    QWidget *m_details = nullptr;
    QToolButton *m_disclosure = nullptr;
};

class EmptyState : public QWidget {
    Q_OBJECT
public:
    struct Action {
        QString title;
        std::function<void()> run;
    };
    EmptyState(const QString &icon, const QString &title, const QString &detail,
               std::optional<Action> action = std::nullopt, std::optional<Action> secondary = std::nullopt,
               QWidget *parent = nullptr);
};

class ErrorBanner : public QWidget {
    Q_OBJECT
public:
    ErrorBanner(Clipboard &clipboard, const QString &message, QWidget *parent = nullptr);

Q_SIGNALS:
    void dismissRequested();
};

class StatusBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int badgeHeight = 22;
    // No tone: the secondary tone (ink2 text on a 0.08 wash).
    StatusBadge(const QString &text, std::optional<DS::ColorToken> tone, QWidget *parent = nullptr);
    void setText(const QString &text);
    const QString &text() const { return m_text; }
    void setTone(std::optional<DS::ColorToken> tone);
    QSize sizeHint() const override;
    // A new text fades in over the old one, 0.2 s ease-out (at once with reduce motion).
    static constexpr int crossFadeMs = 200;
    QVariantAnimation *crossFade() const { return m_fade; }
    const QString &fadingText() const { return m_previousText; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    QString m_previousText;
    std::optional<DS::ColorToken> m_tone;
    QVariantAnimation *m_fade;
};

// A label drawn in a font and colour token, repainting its colour from the window's scheme.
class TokenLabel : public QWidget {
    Q_OBJECT
public:
    TokenLabel(const QString &text, DS::FontToken font, DS::ColorToken tone, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const;
    void setWordWrap(bool on);
    void setAlignment(Qt::Alignment alignment);
    void setSelectable(bool on);
    void setMaximumTextWidth(int width);
    void setTone(DS::ColorToken tone);
    DS::ColorToken tone() const { return m_tone; }
    void setElideMode(Qt::TextElideMode mode); // one line, elided at the given edge
    QLabel *label() const { return m_label; }

protected:
    void changeEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void recolor();
    void elide();
    QLabel *m_label;
    QString m_fullText;
    std::optional<Qt::TextElideMode> m_elide;
    DS::ColorToken m_tone;
};

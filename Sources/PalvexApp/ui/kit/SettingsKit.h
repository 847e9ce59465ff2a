// The frames every settings card is built from: a titled group of rows on a card, the dividers
// between its rows, one row (icon tile, title, detail, trailing controls), a row with a status
// badge and a switch, and the painted switch itself. Texts are translated by the frames.
#pragma once

#include "DesignSystem.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <optional>

class CardSurface;
class IconTile;
class QHBoxLayout;
class QVBoxLayout;
class SpringTransition;
class StatusBadge;
class TokenLabel;
class QLabel;
class QVariantAnimation;

// A switch: a capsule track with a round knob, accent-tinted when on.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return { 42, 26 }; }
    // Shows `on` without emitting toggled: the model's value after a refused change.
    void setShown(bool on);

protected:
    void paintEvent(QPaintEvent *) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
};

class SettingsRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumRowHeight = 80;
    SettingsRow(const QString &icon, const QString &title, const QString &detail, QWidget *parent = nullptr);

    void setIcon(const QString &icon);
    void setTitle(const QString &title);
    void setDetail(const QString &detail);
    // Data (a profile's name) is shown as it is, never translated.
    void setDetailVerbatim(const QString &detail);
    QString detailText() const;
    // Trailing controls, in order. They sit beside the texts, or under them when the row is too
    // narrow for the texts' least width beside the controls' own.
    QHBoxLayout *controls() const { return m_controls; }
    bool hovering() const { return m_hovering; }
    void setHovering(bool on);
    // The hover fill and the icon tile's growth to 1.06, 0 to 1: they follow the hover over
    // 0.16 s, ease-out (at once with reduce motion or while hidden).
    double hoverLevel() const;
    QVariantAnimation *hoverFade() const;
    IconTile *tile() const { return m_tile; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    // A focusable control without a name of its own is named by the row's title.
    void nameControls();
    void placeControls();
    IconTile *m_tile = nullptr;
    TokenLabel *m_title = nullptr;
    TokenLabel *m_detail = nullptr;
    QWidget *m_textColumn = nullptr;
    QHBoxLayout *m_controls = nullptr;
    QWidget *m_controlBox = nullptr;
    QHBoxLayout *m_line = nullptr;
    QHBoxLayout *m_lead = nullptr;
    QHBoxLayout *m_under = nullptr;
    bool m_hovering = false;
    SpringTransition *m_fade = nullptr;
};

// A hairline between the rows of a card, inset on the leading side.
class InsetDivider : public QWidget {
    Q_OBJECT
public:
    InsetDivider(int inset, double opacity, QWidget *parent = nullptr);
    int inset() const { return m_inset; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_inset;
    double m_opacity;
};

// Rows with a divider (inset 60, 60 % opacity) after every visible row but the last visible one.
class DividedRows : public QWidget {
    Q_OBJECT
public:
    explicit DividedRows(QWidget *parent = nullptr);
    void addRow(QWidget *row);
    // Places the dividers again, after a row was shown or hidden.
    void relayout();
    int dividerCount() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QVBoxLayout *m_layout = nullptr;
    QList<QWidget *> m_rows;
    QList<QWidget *> m_dividers;
};

// A heading over a card of rows. Its card's shadow room (Surfaces::shadowMargin) lies outside the
// card drawn: a page places the group that far beyond its column's edges, so the card lines up.
class SettingsGroup : public QWidget {
    Q_OBJECT
public:
    explicit SettingsGroup(const QString &title, QWidget *parent = nullptr);
    void addRow(QWidget *row) { m_rows->addRow(row); }
    DividedRows *rows() const { return m_rows; }

private:
    DividedRows *m_rows = nullptr;
};

// A row whose controls are a status badge (on: ok, else secondary; a tone overrides), an optional
// accessory and an optional switch.
class FeatureCard : public SettingsRow {
    Q_OBJECT
public:
    FeatureCard(const QString &icon, const QString &title, const QString &detail, bool withSwitch,
        QWidget *parent = nullptr);
    void setStatus(const QString &status, bool on, std::optional<DS::ColorToken> tone = std::nullopt);
    void setAccessory(QWidget *accessory);
    // Null without a switch.
    Switch *toggle() const { return m_switch; }
    StatusBadge *badge() const { return m_badge; }

private:
    StatusBadge *m_badge = nullptr;
    Switch *m_switch = nullptr;
};

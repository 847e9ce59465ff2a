// One subscription on the subscriptions page: its name and host with a health badge, the traffic
// the provider reports with a bar, the tiles of expiry, nodes and automatic update, and the last
// update's failure. Edit, rename and delete go back to the page; copying is the card's own.
#pragma once

#include "SubscriptionCardModel.h"

#include "ui/kit/Surfaces.h"

#include <QDateTime>

#include <functional>

class CapsuleButton;
class FillSurface;
class IconTile;
class MenuGlyphButton;
class QAction;
class QMenu;
class StatusBadge;
class TextLink;
class TokenLabel;
struct UiContext;

// A bar of the used share; drawn faint while the share is unknown.
class UsageBar : public QWidget {
    Q_OBJECT
public:
    explicit UsageBar(QWidget *parent = nullptr);
    void set(std::optional<double> fraction, DS::ColorToken tone);
    double shownFraction() const { return m_fraction.value_or(0); }
    double shownOpacity() const { return m_fraction ? 1.0 : 0.3; }
    QSize sizeHint() const override { return { 120, 6 }; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::optional<double> m_fraction;
    DS::ColorToken m_tone = DS::ColorToken::accent;
};

// The three tiles: side by side while their row is at least 540 wide, else stacked.
class DetailTiles : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowWidth = 540;
    static constexpr int spacing = 12;
    static constexpr int minimumTileHeight = 98;
    explicit DetailTiles(QWidget *parent = nullptr);
    void set(const SubscriptionCardModel::Tile &expiry, const SubscriptionCardModel::Tile &nodes,
             const SubscriptionCardModel::Tile &update);
    bool stacked() const { return width() < rowWidth; }
    QWidget *tile(int index) const { return m_tiles[index]; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    // A tile's width in a row `width` wide, and the tiles' height at a tile width.
    int tileWidth(int width) const;
    int tileHeight(int tileWidth) const;
    void arrange();
    QWidget *m_tiles[3] {};
    TokenLabel *m_titles[3] {};
    TokenLabel *m_values[3] {};
    TokenLabel *m_notes[3] {};
};

class SubscriptionCard : public CardSurface {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> edit;
        std::function<void()> rename;
        std::function<void()> remove;
    };
    SubscriptionCard(UiContext &context, SubscriptionSource source, Actions actions,
                     std::function<QDateTime()> clock, QWidget *parent = nullptr);

    const SubscriptionSource &source() const { return m_source; }
    // A new status (or source): everything is worked out again.
    void setSource(SubscriptionSource source);
    // Draws the card again at the clock's now.
    void refresh();
    const SubscriptionCardModel &model() const { return m_model; }

    // Parts, for tests and pictures.
    CapsuleButton *editButton() const { return m_edit; }
    QMenu *moreMenu() const { return m_more; }
    // The secondary-click menu, built anew each time.
    QMenu *makeContextMenu();
    DetailTiles *tiles() const { return m_tiles; }
    UsageBar *usageBar() const { return m_bar; }
    QWidget *failureBlock() const { return m_failure; }
    StatusBadge *badge() const { return m_badge; }
    void setHover(bool on);

protected:
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    void copy(const QString &text);
    void gateMenu();

    UiContext &m_context;
    SubscriptionSource m_source;
    Actions m_actions;
    std::function<QDateTime()> m_clock;
    SubscriptionCardModel m_model;

    IconTile *m_icon = nullptr;
    TokenLabel *m_name = nullptr;
    StatusBadge *m_badge = nullptr;
    TokenLabel *m_host = nullptr;
    CapsuleButton *m_edit = nullptr;
    MenuGlyphButton *m_moreButton = nullptr;
    QMenu *m_more = nullptr;
    QAction *m_renameItem = nullptr;
    TokenLabel *m_percent = nullptr;
    TokenLabel *m_used = nullptr;
    TokenLabel *m_total = nullptr;
    UsageBar *m_bar = nullptr;
    TokenLabel *m_trafficNote = nullptr;
    DetailTiles *m_tiles = nullptr;
    QWidget *m_failure = nullptr;
    TokenLabel *m_failureHeadline = nullptr;
    TokenLabel *m_failureHint = nullptr;
};

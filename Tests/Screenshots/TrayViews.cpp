// Pictures of the tray entry: its image per display mode, dimmed and failed, at 1× and 2× on a
// panel strip of the page's scheme, the icon a tray host gets, and the status menu with its
// submenus, built from the showcase Core.
#include "ShowcaseViews.h"

#include "Showcase.h"
#include "TrayFakes.h"

#include "ui/menubar/MenuBarImage.h"
#include "ui/menubar/MenuBarStatusItem.h"
#include "ui/menubar/MenuColumnView.h"
#include "ui/menubar/StatusMenuParts.h"

#include "engine/CoreStateInjector.h"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The default is "R" in iconAndSpeed, neither dimmed nor failed. The view list fills the fields in
// order, so { iconAndSpeed, "D", true } means a dimmed mark "D".
struct TrayPicture {
    MenuBarDisplayMode mode = MenuBarDisplayMode::iconAndSpeed;
    QString mark = u"R"_s;
    bool dimmed = false;
    bool failed = false;
};

// The panel the entry sits on: dark in the dark scheme, light otherwise; the image at 1× and at
// 2×, and the host's square icon beside each.
class PanelStrip : public QWidget {
public:
    PanelStrip(TrayPicture picture, QWidget *parent) : QWidget(parent), m_picture(std::move(picture)) { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The scheme is read on each paint, so the strip follows whatever scheme the page was
        // given.
        const bool dark = DS::scheme(this) == DS::Scheme::dark;
        // The layout used for the panel image comes from the picture's mode and the default speed
        // font.
        const MenuBarLayout layout
            = MenuBarLayout::make(m_picture.mode, MenuBarSettings::speedFont(MenuBarSettings::defaultFontSize));
        const QColor ink = MenuBarLabel::ink(m_picture.failed, dark, m_picture.dimmed);
        MenuBarImageKey key;
        // The host icon is keyed as iconOnly in every mode. In speedOnly its mark is left empty.
        key.mode = MenuBarDisplayMode::iconOnly;
        key.modeMark = m_picture.mode == MenuBarDisplayMode::speedOnly ? QString() : m_picture.mark;
        key.ink = ink;
        key.failed = m_picture.failed;
        QPainter p(this);
        const QColor panel = dark ? QColor(0x24, 0x24, 0x28) : QColor(0xEC, 0xEC, 0xEE);
        int y = 0;
        // There are two bands, 30 px high at scale 1 and 60 px at scale 2, with a 12 px gap
        // between them. y goes 0 → 42 → 114. The strip's fixed height is 30 + 60 + 12 = 102.
        for (const int scale : { 1, 2 }) {
            const int height = 22 * scale + 8 * scale;
            p.fillRect(QRect(0, y, width(), height), panel);
            const QImage image = MenuBarLabel::image(
                layout, u"1 MB/s"_s, u"864 KB/s"_s, key.modeMark, true, dark, ink, m_picture.failed, scale);
            // The image at its logical size times the strip's scale: each device pixel shows.
            p.drawImage(QRectF(12, y + 4 * scale, image.width(), image.height()), image);
            // The host icon's size is 22 × scale (22 or 44). It sits 12 px from the right edge, 4
            // × scale below the band's top.
            const QImage host = MenuBarLabel::trayImage(key, 22 * scale);
            p.drawImage(QPointF(width() - 12 - host.width(), y + 4 * scale), host);
            y += height + 12;
        }
    }

private:
    TrayPicture m_picture;
};

// The height is 16 + 102 + 16 = 134, which is the tray views' picture height. The stretch keeps
// the strip at the top.
void panel(QWidget *page, TrayPicture picture)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    auto *strip = new PanelStrip(std::move(picture), page);
    strip->setFixedHeight(30 + 60 + 12);
    layout->addWidget(strip);
    layout->addStretch(1);
}

// The menu's actions and clipboard go to recording fakes. The Core gets four active connections,
// one Airport notice and two profile names.
struct MenuPictures {
    Showcase::ShowcaseCore showcase;
    RecordingActions actions;
    RecordingClipboard clipboard;

    MenuPictures()
    {
        CoreStateInjector inject(*showcase.core);
        const auto connection = [](const QString &process, quint64 up, quint64 down) {
            ActiveConnection c;
            c.process = process;
            c.rateUp = up;
            c.rateDown = down;
            return c;
        };
        // Rates are given as (up, down). For example, firefox sends 120'000 and receives
        // 2'400'000.
        inject.setActiveConnections({ connection(u"firefox"_s, 120'000, 2'400'000), connection(u"curl"_s, 3'000, 640'000),
            connection(u"ssh"_s, 18'000, 12'000), connection(u"git"_s, 2'000, 40'000) });
        SubscriptionNotice notice;
        notice.source = u"Airport"_s;
        notice.change.added = { u"HK-03"_s, u"JP-Osaka"_s };
        notice.change.removed = { u"US-East"_s };
        inject.setSubscriptionNotices({ notice });
        inject.setProfileNames({ u"Home"_s, u"Work"_s });
    }
};

MenuPictures &menus()
{
    // Shared by every menu picture and by hostToolTip. The rates hostToolTip sets on this Core
    // stay for the pictures built after it.
    static MenuPictures instance;
    return instance;
}

// The same Core once its core was killed: the groups its run reported are no one's state now.
MenuPictures &endedRunMenus()
{
    // A separate instance, so the failed state set here never reaches menus().
    static MenuPictures instance;
    // The initialiser of a static runs once, on the first call, so the failed state is set a
    // single time.
    static const bool ended = [] {
        CoreStateInjector(*instance.showcase.core).setState(CoreState::failed(u"内核被信号 9 (SIGKILL) 终止"_s));
        return true;
    }();
    // The flag exists only to run the initialiser. This line keeps the unused-variable warning
    // away.
    Q_UNUSED(ended);
    return instance;
}

// The status menu built into `page`; `pick` chooses the menu to show (the root or a submenu).
void statusMenu(QWidget *page, const std::function<QMenu *(QMenu *root)> &pick, MenuPictures &m = menus())
{
    // Process icons are all the same grey gear symbol, whatever the process name.
    MenuBarStatusItem::Services services;
    services.actions = &m.actions;
    services.routing = &m.actions.routing;
    services.latency = &m.actions.latency;
    services.clipboard = &m.clipboard;
    services.processIcon = [](const QString &) {
        return StatusMenuParts::symbolIcon(u"gearshape"_s, QColor(0x80, 0x80, 0x80));
    };
    auto *item = new MenuBarStatusItem(
        *m.showcase.core, [] { }, [](std::optional<Pane>) { }, std::make_unique<FakeTrayIcon>(), services, page);
    // menuNeedsUpdate fills the root menu and its submenus. The palette is set on the root before
    // that.
    QMenu *root = item->menu();
    root->setPalette(page->palette());
    item->menuNeedsUpdate(root);
    QMenu *shown = pick(root);
    shown->setParent(page);
    // The popup is turned into a child widget, so it draws inside the page instead of as a window
    // of its own.
    shown->setWindowFlags(Qt::Widget);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(shown, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
}

// Submenus are found by object name among the root's children. An unknown name falls back to the
// root, so that picture shows the whole menu.
std::function<QMenu *(QMenu *)> submenuNamed(const QString &name)
{
    return [name](QMenu *root) {
        auto *menu = root->findChild<QMenu *>(name);
        return menu ? menu : root;
    };
}

// The icon a host gets, drawn for either guess of the panel (black and white ink), on a dark, a
// light and a coloured panel: the outline keeps each legible on every one.
class HostIconGrid : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // There are three panels, 44 px high and 52 px apart, for a fixed height of 3 × 52 = 156. Each
    // panel holds four icons (ink for light and dark panels, each plain and dimmed), at x = 12,
    // 96, 180 and 264.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor panels[] = { QColor(0x24, 0x24, 0x28), QColor(0xEC, 0xEC, 0xEE), QColor(0x3C, 0x5A, 0x99) };
        int y = 0;
        for (const QColor &panel : panels) {
            p.fillRect(QRect(0, y, width(), 44), panel);
            int x = 12;
            for (const bool dark : { false, true }) {
                for (const bool dimmed : { false, true }) {
                    MenuBarImageKey key;
                    key.modeMark = u"R"_s;
                    key.ink = MenuBarLabel::ink(false, dark, dimmed);
                    // Rendered once at 44 px, then drawn scaled into 22 × 22 centred in the band
                    // ((44 − 22) / 2 = 11), and again at full size 30 px to its right.
                    const QImage icon = MenuBarLabel::trayImage(key, 44);
                    p.drawImage(QRectF(x, y + 11, 22, 22), icon);
                    p.drawImage(QPointF(x + 30, y), icon);
                    x += 84;
                }
            }
            y += 52;
        }
    }
};

// The entry on a panel as a host that draws labels shows it (the speeds beside the mark), with
// its tooltip: the live speeds Core publishes.
void hostToolTip(QWidget *page)
{
    MenuPictures &m = menus();
    // The displayed rates are injected before the item exists, so the fake tray receives a label
    // and tooltip built from them once the item is visible.
    DisplayedRates rates;
    rates.up.menuText = u"120 KB/s"_s;
    rates.down.menuText = u"2.4 MB/s"_s;
    CoreStateInjector(*m.showcase.core).setDisplayedRates(rates);
    MenuBarStatusItem::Services services;
    services.actions = &m.actions;
    services.routing = &m.actions.routing;
    services.latency = &m.actions.latency;
    services.clipboard = &m.clipboard;
    auto icon = std::make_unique<FakeTrayIcon>();
    // A raw pointer is kept because ownership of the icon moves into the item on the next line.
    FakeTrayIcon *tray = icon.get();
    auto *item = new MenuBarStatusItem(*m.showcase.core, [] { }, [](std::optional<Pane>) { }, std::move(icon), services, page);
    item->setVisible(true);
    // Read after setVisible, which is when the item has handed its label and tooltip to the tray.
    const QString tip = tray->toolTip;
    const QString label = tray->label;
    // Redraws the mark from the key of the item's last cached image, at 44 px, for a 22 × 22 slot.
    const QImage mark = MenuBarLabel::trayImage(*item->imageCache().lastKey, 44);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    auto *strip = new QLabel(page);
    // 480 × 96: the 30 px panel with the mark and label at the top, and the 350 × 44 tooltip
    // bubble at (120, 40) below.
    QPixmap picture(480, 96);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        const bool dark = DS::scheme(page) == DS::Scheme::dark;
        p.fillRect(QRect(0, 0, 480, 30), dark ? QColor(0x24, 0x24, 0x28) : QColor(0xEC, 0xEC, 0xEE));
        p.drawImage(QRectF(270, 4, 22, 22), mark);
        QFont panelFont = page->font();
        panelFont.setPixelSize(12);
        p.setFont(panelFont);
        p.setPen(dark ? QColor(0xF2, 0xF2, 0xF4) : QColor(0x1C, 0x1C, 0x1E));
        p.drawText(QRect(298, 0, 176, 30), Qt::AlignLeft | Qt::AlignVCenter, label);
        const QRect bubble(120, 40, 350, 44);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(page->palette().color(QPalette::Mid), 1));
        p.setBrush(page->palette().color(QPalette::ToolTipBase));
        // The half-pixel inset puts the 1 px pen on pixel centres inside the bubble, so the
        // outline is crisp.
        p.drawRoundedRect(QRectF(bubble).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setPen(page->palette().color(QPalette::ToolTipText));
        QFont font = page->font();
        font.setPixelSize(12);
        p.setFont(font);
        p.drawText(bubble.adjusted(10, 4, -10, -4), Qt::AlignVCenter | Qt::TextWordWrap, tip);
    }
    strip->setPixmap(picture);
    layout->addWidget(strip);
    layout->addStretch(1);
}

} // namespace

std::vector<ShowcaseView> trayViews()
{
    // Each panel picture is 260 × 134, which fits the strip plus its margins.
    return {
        { u"tray-iconAndSpeed"_s, { 260, 134 }, [](QWidget *page) { panel(page, {}); } },
        { u"tray-iconOnly"_s, { 260, 134 }, [](QWidget *page) { panel(page, { MenuBarDisplayMode::iconOnly, u"G"_s }); } },
        { u"tray-speedOnly"_s, { 260, 134 }, [](QWidget *page) { panel(page, { MenuBarDisplayMode::speedOnly }); } },
        { u"tray-dim"_s, { 260, 134 }, [](QWidget *page) { panel(page, { MenuBarDisplayMode::iconAndSpeed, u"D"_s, true }); } },
        { u"tray-failed"_s, { 260, 134 },
            [](QWidget *page) { panel(page, { MenuBarDisplayMode::iconAndSpeed, u"R"_s, false, true }); } },
        { u"tray-host-icons"_s, { 360, 190 }, [](QWidget *page) {
             auto *layout = new QVBoxLayout(page);
             layout->setContentsMargins(16, 16, 16, 16);
             auto *grid = new HostIconGrid(page);
             // Fixed to the grid's three 52 px panel steps, so the 190 high picture leaves room
             // for the margins.
             grid->setFixedHeight(3 * 52);
             layout->addWidget(grid);
         } },
        { u"tray-tooltip-speeds"_s, { 512, 128 }, [](QWidget *page) { hostToolTip(page); } },
        { u"tray-menu"_s, { 460, 800 }, [](QWidget *page) { statusMenu(page, [](QMenu *root) { return root; }); } },
        { u"tray-menu-mode"_s, { 360, 160 }, [](QWidget *page) { statusMenu(page, submenuNamed(u"outboundModeMenu"_s)); } },
        { u"tray-menu-group"_s, { 420, 320 }, [](QWidget *page) { statusMenu(page, submenuNamed(u"groupMenu"_s)); } },
        { u"tray-menu-subscriptions"_s, { 520, 300 },
            [](QWidget *page) { statusMenu(page, submenuNamed(u"subscriptionsMenu"_s)); } },
        { u"tray-menu-features"_s, { 360, 460 }, [](QWidget *page) { statusMenu(page, submenuNamed(u"featuresMenu"_s)); } },
        { u"tray-menu-core-ended"_s, { 460, 800 },
            [](QWidget *page) { statusMenu(page, [](QMenu *root) { return root; }, endedRunMenus()); } },
    };
}

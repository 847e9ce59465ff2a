/*
 * A settings block of three rows for the menu bar: what the tray item displays, whether it shows
 * the outbound mode, and whether it dims while not proxying. Each control writes its key to
 * Defaults and refreshes. A Defaults change to any of the three keys refreshes as well, so the
 * controls follow writes from elsewhere. When a tray host watcher is given, followHost enables or
 * disables the speed-only entry and swaps the row's detail text as the host's label support
 * changes.
 */
#include "MenuBarSettingsCard.h"

#include "ui/kit/SettingsKit.h"
#include "ui/menubar/MenuBarState.h"

#include "engine/SharedEnums.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"
#include "Platform/TrayHostWatch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QStandardItemModel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

bool storedBool(const Defaults &defaults, const QString &key)
{
    // A key that was never written reads as on, so both switches start on.
    return defaults.boolValue(key).value_or(true);
}

} // namespace

MenuBarSettingsCard::MenuBarSettingsCard(Defaults &defaults, TrayHostWatch *host, QWidget *parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_host(host)
{
    setObjectName(u"menuBarSettingsCard"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *modeRow = new SettingsRow(u"menubar.rectangle"_s, u"显示内容"_s, modeDetail, this);
    m_modeRow = modeRow;
    m_mode = new QComboBox(modeRow);
    m_mode->setObjectName(u"menuBarDisplayMode"_s);
    m_mode->setAccessibleName(Localization::translateKey(u"菜单栏显示"_s));
    m_mode->setFixedWidth(220);
    m_mode->setMinimumHeight(30);
    // Each item carries the mode's stored string as its data, which refresh and followHost match
    // against.
    const std::pair<MenuBarDisplayMode, QString> modes[] = {
        { MenuBarDisplayMode::iconAndSpeed, u"显示图标和实时速度"_s },
        { MenuBarDisplayMode::iconOnly, u"仅显示图标"_s },
        { MenuBarDisplayMode::speedOnly, u"仅显示实时速度"_s },
    };
    for (const auto &[mode, title] : modes)
        m_mode->addItem(Localization::translate(title), MenuBarDisplayModes::toString(mode));
    modeRow->controls()->addWidget(m_mode, 0, Qt::AlignVCenter);
    column->addWidget(modeRow);
    column->addWidget(new InsetDivider(64, 1, this));

    auto *outboundRow = new SettingsRow(u"arrow.triangle.branch"_s, u"出站模式"_s, u"显示当前的出站模式"_s, this);
    m_outbound = new Switch(outboundRow);
    m_outbound->setObjectName(u"menuBarShowOutboundMode"_s);
    m_outbound->setAccessibleName(Localization::translate(u"出站模式"_s));
    outboundRow->controls()->addWidget(m_outbound, 0, Qt::AlignVCenter);
    column->addWidget(outboundRow);
    column->addWidget(new InsetDivider(64, 1, this));

    auto *dimRow = new SettingsRow(
        u"circle.lefthalf.filled"_s, u"停用时变灰"_s, u"未启用系统代理和增强模式时，将图标显示为灰色"_s, this);
    m_dim = new Switch(dimRow);
    m_dim->setObjectName(u"menuBarDimWhenNotProxying"_s);
    m_dim->setAccessibleName(Localization::translate(u"停用时变灰"_s));
    dimRow->controls()->addWidget(m_dim, 0, Qt::AlignVCenter);
    column->addWidget(dimRow);

    connect(m_mode, &QComboBox::activated, this, [this](int index) {
        m_defaults.setString(MenuBarDisplayModes::storageKey, m_mode->itemData(index).toString());
        refresh();
    });
    connect(m_outbound, &QAbstractButton::clicked, this, [this](bool on) {
        m_defaults.setBool(MenuBarState::showOutboundModeKey, on);
        refresh();
    });
    connect(m_dim, &QAbstractButton::clicked, this, [this](bool on) {
        m_defaults.setBool(dimWhenNotProxyingKey, on);
        refresh();
    });
    connect(&defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == MenuBarDisplayModes::storageKey || key == MenuBarState::showOutboundModeKey
            || key == dimWhenNotProxyingKey)
            refresh();
    });
    // Without a watcher the host's abilities are never checked, and speeds stay offered.
    if (m_host) {
        connect(m_host, &TrayHostWatch::labelsChanged, this, &MenuBarSettingsCard::followHost);
        connect(m_host, &TrayHostWatch::availabilityChanged, this, &MenuBarSettingsCard::followHost);
    }
    followHost();
    refresh();
}

bool MenuBarSettingsCard::offersSpeeds() const
{
    // Speeds need a host that is both available and draws text labels; a null watcher counts as
    // offering them.
    return !m_host || (m_host->isAvailable() && m_host->drawsLabels());
}

void MenuBarSettingsCard::followHost()
{
    const bool speeds = offersSpeeds();
    // A QComboBox's default model is a QStandardItemModel; with any other model the cast yields
    // null and no entry is disabled.
    auto *items = qobject_cast<QStandardItemModel *>(m_mode->model());
    // Only the speeds alone need text beside the icon: the default keeps them in the tooltip.
    for (int i = 0; i < m_mode->count(); ++i) {
        if (m_mode->itemData(i).toString() != MenuBarDisplayModes::toString(MenuBarDisplayMode::speedOnly))
            continue;
        if (QStandardItem *item = items ? items->item(i) : nullptr)
            item->setEnabled(speeds);
    }
    // The selection is left alone, so a stored speed-only mode stays selected while its entry is
    // disabled.
    m_modeRow->setDetail(speeds ? modeDetail : noLabelsDetail);
}

void MenuBarSettingsCard::refresh()
{
    const MenuBarDisplayMode mode = MenuBarDisplayModes::stored(m_defaults);
    {
        const QSignalBlocker blocker(m_mode);
        // findData gives -1 for a stored string with no matching item, and that leaves the box
        // with no current entry.
        m_mode->setCurrentIndex(m_mode->findData(MenuBarDisplayModes::toString(mode)));
    }
    m_outbound->setShown(storedBool(m_defaults, MenuBarState::showOutboundModeKey));
    m_dim->setShown(storedBool(m_defaults, dimWhenNotProxyingKey));
    // Dimming greys the icon, so the switch is disabled in the mode that shows only speeds.
    m_dim->setEnabled(mode != MenuBarDisplayMode::speedOnly);
}

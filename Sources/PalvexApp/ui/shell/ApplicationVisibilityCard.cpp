/*
 * Builds a settings card with two switch rows, one for the tray icon and one for the taskbar
 * entry, split by a divider and followed by a wrapped footnote. The rows keep no state of their
 * own: refresh asks VisibilitySwitches for each row's icon, title, detail, position and enabled
 * state, from the Defaults store and whether a tray host exists. A click writes through
 * VisibilitySwitches, which works out what to store from the current store and the new position. A
 * change of either key in Defaults, whether made here or elsewhere, redraws both rows.
 */
#include "ApplicationVisibilityCard.h"

#include "ui/kit/DesignSystem.h"
#include "ui/kit/SettingsKit.h"

#include "shell/ApplicationVisibility.h"
#include "shell/ShellTexts.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ApplicationVisibilityCard::ApplicationVisibilityCard(Defaults &defaults, bool trayAvailable, QWidget *parent)
    : QWidget(parent), m_defaults(defaults), m_trayAvailable(trayAvailable)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The lambda writes the new row and switch back through the given member addresses, so all
    // four members are set before the first refresh; rows start blank because refresh fills in
    // their texts.
    const auto addRow = [this, layout](SettingsRow **row, Switch **toggle, const QString &name) {
        *row = new SettingsRow(QString(), QString(), QString(), this);
        *toggle = new Switch(*row);
        (*toggle)->setObjectName(name);
        (*row)->controls()->addWidget(*toggle, 0, Qt::AlignVCenter);
        layout->addWidget(*row);
    };
    addRow(&m_menuBarRow, &m_menuBar, QStringLiteral("menuBarSwitch"));
    layout->addWidget(new InsetDivider(64, 1, this));
    addRow(&m_dockRow, &m_dock, QStringLiteral("dockSwitch"));
    auto *footnote = new QLabel(Localization::translate(ShellTexts::visibilityFootnote), this);
    footnote->setFont(DS::font(DS::FontToken::small));
    QPalette palette = footnote->palette();
    palette.setColor(QPalette::WindowText, DS::color(DS::ColorToken::ink3, this));
    footnote->setPalette(palette);
    footnote->setWordWrap(true);
    footnote->setContentsMargins(20, 0, 20, 16);
    layout->addWidget(footnote);

    // A switch moves only when the store does: the click writes, the change signal redraws.
    connect(m_menuBar, &QAbstractButton::clicked, this, [this](bool on) {
        VisibilitySwitches::write(m_defaults, VisibilitySwitches::forMenuBarSwitch(m_defaults, on));
        // Redrawing right after the write means the switch shows the stored value even when the
        // write leaves the store as it was and no changed signal follows.
        refresh();
    });
    connect(m_dock, &QAbstractButton::clicked, this, [this](bool on) {
        VisibilitySwitches::write(m_defaults, VisibilitySwitches::forDockSwitch(m_defaults, on));
        refresh();
    });
    // Keys other than the two visibility keys are ignored, so unrelated settings cause no redraw.
    connect(&m_defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == ApplicationVisibility::menuBarIconKey || key == ApplicationVisibility::dockIconKey)
            refresh();
    });
    refresh();
}

void ApplicationVisibilityCard::setTrayAvailable(bool available)
{
    // An unchanged availability returns early and skips a redraw.
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
    refresh();
}

void ApplicationVisibilityCard::refresh()
{
    // The accessible name is the translated title, so a screen reader says the same words the row
    // shows.
    const auto show = [](SettingsRow *row, Switch *toggle, const VisibilitySwitches::Row &values) {
        row->setIcon(values.icon);
        row->setTitle(values.title);
        row->setDetail(values.detail);
        toggle->setAccessibleName(Localization::translate(values.title));
        toggle->setShown(values.on);
        toggle->setEnabled(values.enabled);
    };
    // Both rows are computed from the same store and tray flag, so each row can reflect the other
    // key as well as its own.
    show(m_menuBarRow, m_menuBar, VisibilitySwitches::menuBarRow(m_defaults, m_trayAvailable));
    show(m_dockRow, m_dock, VisibilitySwitches::dockRow(m_defaults, m_trayAvailable));
}

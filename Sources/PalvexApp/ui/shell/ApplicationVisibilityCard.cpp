#include "ApplicationVisibilityCard.h"

#include "shell/ApplicationVisibility.h"
#include "shell/ShellTexts.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

ApplicationVisibilityCard::ApplicationVisibilityCard(Defaults &defaults, bool trayAvailable, QWidget *parent)
    : QWidget(parent), m_defaults(defaults), m_trayAvailable(trayAvailable)
{
    auto *layout = new QVBoxLayout(this);
    m_menuBar = new QCheckBox(this);
    m_menuBar->setObjectName(QStringLiteral("menuBarSwitch"));
    m_menuBarDetail = new QLabel(this);
    m_dock = new QCheckBox(this);
    m_dock->setObjectName(QStringLiteral("dockSwitch"));
    m_dockDetail = new QLabel(this);
    auto *footnote = new QLabel(Localization::translate(ShellTexts::visibilityFootnote), this);
    footnote->setWordWrap(true);
    for (QWidget *w : {static_cast<QWidget *>(m_menuBar), static_cast<QWidget *>(m_menuBarDetail),
                       static_cast<QWidget *>(m_dock), static_cast<QWidget *>(m_dockDetail),
                       static_cast<QWidget *>(footnote)})
        layout->addWidget(w);

    // A switch moves only when the store does: the click writes, the change signal redraws.
    connect(m_menuBar, &QCheckBox::clicked, this, [this](bool on) {
        VisibilitySwitches::write(m_defaults, VisibilitySwitches::forMenuBarSwitch(m_defaults, on));
        refresh();
    });
    connect(m_dock, &QCheckBox::clicked, this, [this](bool on) {
        VisibilitySwitches::write(m_defaults, VisibilitySwitches::forDockSwitch(m_defaults, on));
        refresh();
    });
    connect(&m_defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == ApplicationVisibility::menuBarIconKey || key == ApplicationVisibility::dockIconKey)
            refresh();
    });
    refresh();
}

void ApplicationVisibilityCard::refresh()
{
    const auto show = [](QCheckBox *box, QLabel *detail, const VisibilitySwitches::Row &row) {
        const QSignalBlocker block(box);
        box->setText(Localization::translate(row.title));
        box->setChecked(row.on);
        box->setEnabled(row.enabled);
        detail->setText(Localization::translate(row.detail));
    };
    show(m_menuBar, m_menuBarDetail, VisibilitySwitches::menuBarRow(m_defaults, m_trayAvailable));
    show(m_dock, m_dockDetail, VisibilitySwitches::dockRow(m_defaults, m_trayAvailable));
}

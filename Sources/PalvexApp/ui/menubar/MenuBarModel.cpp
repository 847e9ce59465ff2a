#include "ui/menubar/MenuBarModel.h"

#include "ui/context/CoreWatch.h"

#include "engine/Core.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>

MenuBarModel::MenuBarModel(Core &core, std::function<bool()> isExporting, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_isExporting(std::move(isExporting))
    // The groups a snapshot reads: not the traffic, connections or log, which change at every
    // tick and hold nothing the menu's state shows.
    , m_watch(new CoreWatch(core,
          { &Core::statusChanged, &Core::profileChanged, &Core::takeoverChanged, &Core::policiesChanged,
              &Core::latencyChanged },
          this))
{
    m_value = MenuBarState::make(m_core, m_isExporting && m_isExporting());
    connect(m_watch, &CoreWatch::changed, this, &MenuBarModel::refresh);
    // Every menu of the application, also those nobody told the model about.
    qApp->installEventFilter(this);
}

MenuBarModel::~MenuBarModel()
{
    qApp->removeEventFilter(this);
}

void MenuBarModel::refresh()
{
    if (frozen())
        return;
    MenuBarState next = MenuBarState::make(m_core, m_isExporting && m_isExporting());
    if (next == m_value)
        return;
    m_value = std::move(next);
    Q_EMIT valueChanged();
}

bool MenuBarModel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        if (auto *menu = qobject_cast<QMenu *>(watched)) {
            if (event->type() == QEvent::Show)
                menuShown(menu);
            else
                menuHidden(menu);
        }
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarModel::trackRootMenu(QMenu *menu)
{
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // A new opening of the root: whatever an earlier one left tracked is over.
        const bool wasFrozen = frozen();
        m_shownMenus.clear();
        if (wasFrozen)
            QMetaObject::invokeMethod(this, &MenuBarModel::refresh, Qt::QueuedConnection);
        menuShown(menu);
    });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] { menuHidden(menu); });
}

void MenuBarModel::trackMenu(QMenu *menu)
{
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuShown(menu); });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] { menuHidden(menu); });
}

void MenuBarModel::menuShown(QMenu *menu)
{
    m_shownMenus.insert(menu);
}

void MenuBarModel::menuHidden(QMenu *menu)
{
    m_shownMenus.remove(menu);
    // Catches up once no menu is shown any more.
    QMetaObject::invokeMethod(this, &MenuBarModel::refresh, Qt::QueuedConnection);
}

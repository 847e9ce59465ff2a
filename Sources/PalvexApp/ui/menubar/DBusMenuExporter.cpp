#include "ui/menubar/DBusMenuExporter.h"

#include <QAction>
#include <QActionGroup>
#include <QActionEvent>
#include <QBuffer>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// A menu's mnemonic marker is "_" on the bus and "&" in Qt; a literal "_" is doubled.
QString busLabel(const QString &text)
{
    QString label;
    label.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                label += u'&';
                ++i;
            } else {
                label += u'_';
            }
        } else if (c == u'_') {
            label += u"__"_s;
        } else {
            label += c;
        }
    }
    return label;
}

QVariantMap only(const QVariantMap &all, const QStringList &names)
{
    if (names.isEmpty())
        return all;
    QVariantMap chosen;
    for (const QString &name : names)
        if (auto it = all.constFind(name); it != all.cend())
            chosen.insert(name, it.value());
    return chosen;
}

} // namespace

DBusMenuExporter::DBusMenuExporter(QObject *parent)
    : QObject(parent)
{
    TrayBusTypes::registerAll();
}

QString DBusMenuExporter::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? u"rtl"_s : u"ltr"_s;
}

void DBusMenuExporter::setMenu(QMenu *menu)
{
    if (m_root)
        m_root->removeEventFilter(this);
    m_root = menu;
    if (menu)
        follow(menu);
    layoutChanged();
}

void DBusMenuExporter::follow(QMenu *menu)
{
    // Installing twice keeps one filter.
    menu->installEventFilter(this);
}

bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
        if (qobject_cast<QMenu *>(watched))
            layoutChanged();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::layoutChanged()
{
    // Every change counts (AboutToShow tells from it whether the host must read again); the
    // host hears once, of the latest revision.
    ++m_revision;
    if (m_announcePending)
        return;
    m_announcePending = true;
    QTimer::singleShot(0, this, [this] {
        m_announcePending = false;
        Q_EMIT LayoutUpdated(m_revision, 0);
    });
}

int DBusMenuExporter::idOf(QAction *action)
{
    if (auto it = m_ids.constFind(action); it != m_ids.cend())
        return it.value();
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    connect(action, &QObject::destroyed, this, [this, action, id] {
        m_ids.remove(action);
        m_actions.remove(id);
    });
    return id;
}

QAction *DBusMenuExporter::actionOf(int id) const
{
    return m_actions.value(id).data();
}

QMenu *DBusMenuExporter::menuOf(int id) const
{
    if (id == 0)
        return m_root.data();
    QAction *action = actionOf(id);
    return action ? action->menu() : nullptr;
}

QVariantMap DBusMenuExporter::properties(const QAction *action)
{
    QVariantMap p;
    if (action->isSeparator()) {
        p.insert(u"type"_s, u"separator"_s);
        if (!action->isVisible())
            p.insert(u"visible"_s, false);
        return p;
    }
    p.insert(u"label"_s, busLabel(action->text()));
    if (!action->isEnabled())
        p.insert(u"enabled"_s, false);
    if (!action->isVisible())
        p.insert(u"visible"_s, false);
    if (action->menu())
        p.insert(u"children-display"_s, u"submenu"_s);
    if (action->isCheckable()) {
        const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
        p.insert(u"toggle-type"_s, radio ? u"radio"_s : u"checkmark"_s);
        p.insert(u"toggle-state"_s, action->isChecked() ? 1 : 0);
    }
    if (!action->icon().isNull() && action->isIconVisibleInMenu()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        action->icon().pixmap(QSize(16, 16)).toImage().save(&buffer, "PNG");
        p.insert(u"icon-data"_s, png);
    }
    return p;
}

DBusMenuLayoutItem DBusMenuExporter::layoutOf(int id, QMenu *menu, int depth, const QStringList &names)
{
    DBusMenuLayoutItem item;
    item.id = id;
    if (id != 0)
        if (QAction *action = actionOf(id))
            item.properties = only(properties(action), names);
    if (id == 0)
        item.properties.insert(u"children-display"_s, u"submenu"_s);
    if (!menu || depth == 0)
        return item;
    follow(menu);
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        const int childId = idOf(action);
        item.children << layoutOf(childId, action->menu(), depth < 0 ? -1 : depth - 1, names);
    }
    return item;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout)
{
    layout = layoutOf(parentId, menuOf(parentId), recursionDepth, propertyNames);
    return m_revision;
}

DBusMenuItemList DBusMenuExporter::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    DBusMenuItemList items;
    for (int id : ids) {
        if (const QAction *action = actionOf(id))
            items << DBusMenuItem { id, only(properties(action), propertyNames) };
        else if (id == 0)
            items << DBusMenuItem { 0, only({ { u"children-display"_s, u"submenu"_s } }, propertyNames) };
    }
    return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    const QAction *action = actionOf(id);
    return QDBusVariant(action ? properties(action).value(name) : QVariant());
}

bool DBusMenuExporter::handleEvent(int id, const QString &eventId)
{
    QMenu *menu = menuOf(id);
    QAction *action = actionOf(id);
    if (!menu && !action)
        return false;
    if (eventId == u"clicked"_s) {
        // After the reply: a handler may open a dialog or rebuild the menu.
        if (action && !action->menu() && action->isEnabled())
            QTimer::singleShot(0, action, [action = QPointer<QAction>(action)] {
                if (action)
                    action->trigger();
            });
    } else if (eventId == u"opened"_s) {
        // Most hosts ask AboutToShow first: the menu is filled once per opening.
        if (menu && !m_open.contains(id)) {
            m_open.insert(id);
            Q_EMIT menu->aboutToShow();
        }
    } else if (eventId == u"closed"_s) {
        if (menu && m_open.remove(id))
            Q_EMIT menu->aboutToHide();
    }
    return true;
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    handleEvent(id, eventId);
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList &events)
{
    QList<int> errors;
    for (const DBusMenuEvent &event : events)
        if (!handleEvent(event.id, event.eventId))
            errors << event.id;
    return errors;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    QMenu *menu = menuOf(id);
    if (!menu)
        return false;
    const uint before = m_revision;
    m_open.insert(id);
    Q_EMIT menu->aboutToShow();
    return m_revision != before;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    QList<int> updates;
    for (int id : ids) {
        if (!menuOf(id))
            idErrors << id;
        else if (AboutToShow(id))
            updates << id;
    }
    return updates;
}

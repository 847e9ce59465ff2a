/*
 * Exports a QMenu tree as com.canonical.dbusmenu items and keeps the host's copy in step.
 * childrenOf and idOf give each action an id from its place and remember it by action and by
 * place. collectAll takes a snapshot of every item's properties and children, and publish compares
 * it with m_published to emit either LayoutUpdated or ItemsPropertiesUpdated. The event filter
 * calls changed(), which queues one publish per loop turn. Every host call first runs settle() so
 * it answers from the newest snapshot. handleEvent turns clicks, openings and closings into
 * trigger, aboutToShow and aboutToHide.
 */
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
            // A doubled "&" is a literal ampersand: "A&&B" becomes "A&B", and "&Open my_file"
            // becomes "_Open my__file".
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
    // An empty list of names means every property.
    if (names.isEmpty())
        return all;
    QVariantMap chosen;
    for (const QString &name : names)
        if (auto it = all.constFind(name); it != all.cend())
            chosen.insert(name, it.value());
    return chosen;
}

// The menus' icons are a few images drawn afresh on every rebuild: each is encoded once.
QByteArray iconData(const QIcon &icon)
{
    // The cache is keyed by the raw pixels of the 16 × 16 rendering, so the same picture from a
    // different QIcon object reuses its encoding.
    const QImage image = icon.pixmap(QSize(16, 16)).toImage();
    const QByteArray pixels(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    static QHash<QByteArray, QByteArray> encoded;
    if (const auto it = encoded.constFind(pixels); it != encoded.cend())
        return it.value();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Once 256 encodings are held, the cache is emptied whole before the new one is added, which
    // bounds its size.
    if (encoded.size() >= 256)
        encoded.clear();
    encoded.insert(pixels, png);
    return png;
}

// Properties whose absence means a value: a host told they went may keep the old one, so their
// return to the default is sent as a value.
const QVariantMap defaults { { u"enabled"_s, true }, { u"visible"_s, true } };

// The kind is stored as a dynamic property on the QAction itself.
constexpr const char *kindProperty = "dbusMenuItemKind";

} // namespace

DBusMenuExporter::DBusMenuExporter(QObject *parent)
    : QObject(parent)
{
    // The wire types must be known to Qt D-Bus before any method or signal marshals them.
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
    // Another menu: the host reads it whole, once this turn is over.
    m_published = collectAll();
    m_layoutPending = true;
    changed();
}

void DBusMenuExporter::follow(QMenu *menu)
{
    // Installing twice keeps one filter.
    menu->installEventFilter(this);
}

bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActionRemoved:
        // Its id is free for the item that takes its place.
        if (qobject_cast<QMenu *>(watched))
            forget(static_cast<QActionEvent *>(event)->action());
        // A removal also counts as a change to the menu.
        [[fallthrough]];
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
        if (qobject_cast<QMenu *>(watched))
            changed();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::changed()
{
    // Changes in the same turn share one timer; the flag stays set until publish runs.
    if (m_publishPending)
        return;
    m_publishPending = true;
    QTimer::singleShot(0, this, [this] {
        // A host call may already have run settle() and cleared the flag, and then this timer does
        // nothing.
        if (m_publishPending)
            publish();
    });
}

void DBusMenuExporter::collect(QMenu *menu, int id, QHash<int, Published> &items)
{
    follow(menu);
    QList<int> children;
    // The menu's id becomes part of each child's place key, so equal titles under different
    // parents get different ids.
    const QList<std::pair<QAction *, int>> actions = childrenOf(menu, id);
    for (const auto &[action, childId] : actions) {
        children << childId;
        // The child's own list of children is filled in by the recursive call at the end of
        // collect.
        items.insert(childId, Published { properties(action), {} });
        if (QMenu *submenu = action->menu())
            collect(submenu, childId, items);
    }
    // For the root, the entry was inserted by collectAll; for a submenu, it was inserted by the
    // caller's loop just before the recursion.
    items[id].children = std::move(children);
}

QHash<int, DBusMenuExporter::Published> DBusMenuExporter::collectAll()
{
    QHash<int, Published> items;
    if (m_root) {
        items.insert(0, Published { { { u"children-display"_s, u"submenu"_s } }, {} });
        collect(m_root, 0, items);
    }
    return items;
}

bool DBusMenuExporter::publish()
{
    m_publishPending = false;
    QHash<int, Published> items = collectAll();
    // A layout change means a different number of items, an id that was not published before, or a
    // changed child list. A check mark toggled in a rebuild changes none of these, so it becomes a
    // property update.
    bool layout = items.size() != m_published.size();
    for (auto it = items.cbegin(); !layout && it != items.cend(); ++it) {
        const auto before = m_published.constFind(it.key());
        layout = before == m_published.cend() || before->children != it->children;
    }
    if (layout || m_layoutPending) {
        m_layoutPending = false;
        m_published = std::move(items);
        ++m_revision;
        Q_EMIT LayoutUpdated(m_revision, 0);
        // The return is true only when items came or went, not when the layout was forced by
        // setMenu.
        return layout;
    }
    DBusMenuItemList updated;
    DBusMenuItemKeysList removed;
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        // Every key exists in m_published here, since otherwise the layout branch would have been
        // taken.
        const QVariantMap &before = m_published[it.key()].properties;
        const QVariantMap &now = it->properties;
        QVariantMap changes;
        QStringList gone;
        for (auto p = now.cbegin(); p != now.cend(); ++p)
            if (before.value(p.key()) != p.value())
                changes.insert(p.key(), p.value());
        for (auto p = before.cbegin(); p != before.cend(); ++p) {
            if (now.contains(p.key()))
                continue;
            // If enabled or visible is dropped, it is sent as true instead of being listed as
            // removed.
            if (const auto fallback = defaults.constFind(p.key()); fallback != defaults.cend())
                changes.insert(p.key(), fallback.value());
            else
                gone << p.key();
        }
        if (!changes.isEmpty())
            updated << DBusMenuItem { it.key(), changes };
        if (!gone.isEmpty())
            removed << DBusMenuItemKeys { it.key(), gone };
    }
    m_published = std::move(items);
    if (!updated.isEmpty() || !removed.isEmpty())
        Q_EMIT ItemsPropertiesUpdated(updated, removed);
    return false;
}

QList<std::pair<QAction *, int>> DBusMenuExporter::childrenOf(QMenu *menu, int parentId)
{
    // A place: the parent, the item's kind, the title without its detail (after two spaces),
    // and which of the items of that kind and title it is.
    QList<std::pair<QAction *, int>> children;
    QHash<QString, int> seen;
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        // The detail after two spaces is dropped: "Firefox  120 MB" and "Firefox  95 MB" are the
        // same title, and every separator has the title "-".
        const QString title = action->isSeparator() ? u"-"_s : action->text().section(u"  "_s, 0, 0);
        const QString kindAndTitle = itemKind(action) + u'\x1f' + title;
        const int nth = seen[kindAndTitle]++;
        // Under parent 5, the second "Firefox" of kind "process" gets the key 5␟process␟Firefox␟1,
        // with the fields joined by U+001F.
        const QString key = QString::number(parentId) + u'\x1f' + kindAndTitle + u'\x1f' + QString::number(nth);
        children.append({ action, idOf(action, key) });
    }
    return children;
}

int DBusMenuExporter::idOf(QAction *action, const QString &key)
{
    // An action that already has an id keeps it even if its place changed.
    if (const auto it = m_ids.constFind(action); it != m_ids.cend())
        return it.value();
    // value() yields 0 for an unknown place, and 0 is the root's id, so 0 here means the place has
    // no id yet.
    int id = m_keyIds.value(key);
    // A place whose id an item still shown holds (a title that changed in place) gets a new one.
    if (id == 0 || m_actions.value(id)) {
        id = m_nextId++;
        // Places seen once (processes that came and went) are dropped in bulk now and then.
        if (m_keyIds.size() >= 4096) {
            for (auto it = m_keyIds.begin(); it != m_keyIds.end();)
                it = m_actions.value(it.value()) ? std::next(it) : m_keyIds.erase(it);
        }
        m_keyIds.insert(key, id);
    }
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    // UniqueConnection keeps one connection however often the action is looked up.
    connect(action, &QObject::destroyed, this, &DBusMenuExporter::destroyed, Qt::UniqueConnection);
    return id;
}

void DBusMenuExporter::destroyed(QObject *object)
{
    // Only the pointer is compared, as a QObject: the action part is already destroyed.
    const auto it = m_ids.constFind(object);
    if (it == m_ids.cend())
        return;
    const int id = it.value();
    m_ids.erase(it);
    // If another action has taken the id since, its entry stays; only an entry whose QPointer went
    // null is removed.
    if (!m_actions.value(id))
        m_actions.remove(id);
}

void DBusMenuExporter::forget(QAction *action)
{
    if (const auto it = m_ids.constFind(action); it != m_ids.cend()) {
        // The entry is removed only if this action still holds the id, so a replacement that took
        // the place keeps it.
        if (m_actions.value(it.value()) == action)
            m_actions.remove(it.value());
        m_ids.erase(it);
    }
    // The submenu's items are released too, since they leave with their parent.
    if (QMenu *submenu = action->menu()) {
        const QList<QAction *> actions = submenu->actions();
        for (QAction *child : actions)
            forget(child);
    }
}

QAction *DBusMenuExporter::actionOf(int id) const
{
    // The QPointer reads null once the action is destroyed, so stale ids give nullptr.
    return m_actions.value(id).data();
}

QMenu *DBusMenuExporter::menuOf(int id) const
{
    if (id == 0)
        return m_root.data();
    QAction *action = actionOf(id);
    // Only an action that carries a submenu counts as a menu.
    return action ? action->menu() : nullptr;
}

void DBusMenuExporter::setItemKind(QAction *action, const QString &kind)
{
    action->setProperty(kindProperty, kind);
}

QString DBusMenuExporter::itemKind(const QAction *action)
{
    return action->property(kindProperty).toString();
}

QVariantMap DBusMenuExporter::properties(const QAction *action)
{
    QVariantMap p;
    // A separator carries only its type and, when hidden, its visibility.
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
        // Checkable actions in an exclusive group are radio items; all other checkable actions are
        // check marks. Checked is sent as 1 and unchecked as 0.
        const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
        p.insert(u"toggle-type"_s, radio ? u"radio"_s : u"checkmark"_s);
        p.insert(u"toggle-state"_s, action->isChecked() ? 1 : 0);
    }
    // An icon is sent only if the action shows it in menus.
    if (!action->icon().isNull() && action->isIconVisibleInMenu())
        p.insert(u"icon-data"_s, iconData(action->icon()));
    return p;
}

DBusMenuLayoutItem DBusMenuExporter::layoutOf(int id, QMenu *menu, int depth, const QStringList &names)
{
    DBusMenuLayoutItem item;
    item.id = id;
    if (id != 0)
        if (QAction *action = actionOf(id))
            item.properties = only(properties(action), names);
    // The root has no action, so it gets only children-display, and it gets it whatever names were
    // asked for.
    if (id == 0)
        item.properties.insert(u"children-display"_s, u"submenu"_s);
    // A depth of 0 stops here, and a negative depth means no limit: depth 1 gives the children
    // with no grandchildren.
    if (!menu || depth == 0)
        return item;
    // A menu the host reads is filtered from now on, so its later changes are announced.
    follow(menu);
    const QList<std::pair<QAction *, int>> children = childrenOf(menu, id);
    for (const auto &[action, childId] : children)
        item.children << layoutOf(childId, action->menu(), depth < 0 ? -1 : depth - 1, names);
    return item;
}
uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout)
{
    settle();
    // An unknown parent gives an item with that id and no properties or children.
    layout = layoutOf(parentId, menuOf(parentId), recursionDepth, propertyNames);
    return m_revision;
}

DBusMenuItemList DBusMenuExporter::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    settle();
    DBusMenuItemList items;
    for (int id : ids) {
        // Ids with no action, other than the root, are left out of the reply.
        if (const QAction *action = actionOf(id))
            items << DBusMenuItem { id, only(properties(action), propertyNames) };
        else if (id == 0)
            items << DBusMenuItem { 0, only({ { u"children-display"_s, u"submenu"_s } }, propertyNames) };
    }
    return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    settle();
    const QAction *action = actionOf(id);
    // An unknown id or property name gives an empty variant.
    return QDBusVariant(action ? properties(action).value(name) : QVariant());
}

void DBusMenuExporter::settle()
{
    // A rebuild's items get their ids when they are told to the host: a host's call that comes
    // in between is answered after that.
    if (m_publishPending)
        publish();
}

bool DBusMenuExporter::handleEvent(int id, const QString &eventId)
{
    settle();
    QMenu *menu = menuOf(id);
    QAction *action = actionOf(id);
    // A false return lets EventGroup list the id as an error.
    if (!menu && !action)
        return false;
    if (eventId == u"clicked"_s) {
        // After the reply: a handler may open a dialog or rebuild the menu. The item is looked up
        // then, so a rebuild in between reaches the one now in that place.
        if (action && !action->menu() && action->isEnabled())
            QTimer::singleShot(0, this, [this, id] {
                settle();
                QAction *now = actionOf(id);
                if (now && !now->menu() && now->isEnabled())
                    now->trigger();
            });
    } else if (eventId == u"opened"_s) {
        // Most hosts ask AboutToShow first: the menu is filled once per opening.
        if (menu && !m_open.contains(id)) {
            m_open.insert(id);
            Q_EMIT menu->aboutToShow();
        }
    } else if (eventId == u"closed"_s) {
        // remove() is true only if the menu was opened, so aboutToHide follows an opening.
        if (menu && m_open.remove(id))
            Q_EMIT menu->aboutToHide();
    }
    return true;
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    // The event's data and timestamp are not used.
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
    settle();
    QMenu *menu = menuOf(id);
    if (!menu)
        return false;
    // Unlike the "opened" event, this emits aboutToShow even if the menu is already open.
    m_open.insert(id);
    Q_EMIT menu->aboutToShow();
    // What the opening changed is told now, before the host reads.
    return publish();
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    QList<int> updates;
    for (int id : ids) {
        // Unknown ids go to idErrors. The reply lists the ids whose opening added or removed
        // items.
        if (!menuOf(id))
            idErrors << id;
        else if (AboutToShow(id))
            updates << id;
    }
    return updates;
}

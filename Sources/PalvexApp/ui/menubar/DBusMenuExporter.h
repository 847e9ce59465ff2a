// A QMenu as a desktop's tray host reads it over the session bus (com.canonical.dbusmenu), for a
// host that draws the menu itself. The exported items are the menu's own actions: a click the
// host reports triggers the same QAction the Qt-drawn menu does, so both menus run one table of
// handlers. Opening (AboutToShow) and closing reach the menu as aboutToShow and aboutToHide, so a
// menu rebuilt just before it shows is rebuilt for the host too.
//
// A host draws from what it last read, so every change is announced, at most once per turn of the
// event loop: LayoutUpdated when items came or went, else ItemsPropertiesUpdated with only the
// properties that changed. An item's id follows its place (its parent, its kind, its title without
// the detail, and which of its namesakes of that kind it is), so a menu rebuilt from scratch keeps
// its ids: a rebuild that changes a check mark is one property update, and a click on a menu the
// host still shows reaches the item that replaced the one it drew, never an item of another kind
// that happens to carry the same title (a program named like a command).
#pragma once

#include "ui/menubar/DBusMenuTypes.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

class QAction;
class QMenu;

class DBusMenuExporter : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuExporter(QObject *parent = nullptr);

    void setMenu(QMenu *menu);
    QMenu *menu() const { return m_root; }
    uint revision() const { return m_revision; }

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The properties a host is given for `action` (all of them).
    static QVariantMap properties(const QAction *action);
    // What an item is ("process", "profile", …; none for the menu's own commands). Items whose
    // titles are data carry one, so that no title makes them share an id with a command.
    static void setItemKind(QAction *action, const QString &kind);
    static QString itemKind(const QAction *action);

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout);
    DBusMenuItemList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const DBusMenuEventList &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const DBusMenuItemList &updatedProps, const DBusMenuItemKeysList &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the host was last told of an item.
    struct Published {
        QVariantMap properties;
        QList<int> children;
    };

    QList<std::pair<QAction *, int>> childrenOf(QMenu *menu, int parentId);
    int idOf(QAction *action, const QString &key);
    void destroyed(QObject *object);
    void forget(QAction *action);
    QAction *actionOf(int id) const;
    QMenu *menuOf(int id) const;
    void follow(QMenu *menu);
    void changed();
    void collect(QMenu *menu, int id, QHash<int, Published> &items);
    QHash<int, Published> collectAll();
    // Tells the host what changed since it was last told; true when items came or went.
    bool publish();
    void settle();
    DBusMenuLayoutItem layoutOf(int id, QMenu *menu, int depth, const QStringList &names);
    bool handleEvent(int id, const QString &eventId);

    QPointer<QMenu> m_root;
    // Keyed by the QObject: a dying action is only a QObject by the time it says so.
    QHash<const QObject *, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    QHash<QString, int> m_keyIds; // an item's place → its id, kept after the item goes
    QHash<int, Published> m_published;
    QSet<int> m_open; // menus the host has opened and not yet closed
    int m_nextId = 1;
    uint m_revision = 1;
    bool m_publishPending = false;
    bool m_layoutPending = false; // the host must read the layout whole
};

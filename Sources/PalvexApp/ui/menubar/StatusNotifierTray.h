// The tray entry as the application's own StatusNotifierItem on the session bus, with its menu
// exported beside it (DBusMenuExporter). Qt's QSystemTrayIcon speaks the same protocol but
// cannot set the text some hosts draw beside the icon (XAyatanaLabel), where the live speeds go.
//
// The item takes a well-known name of its own (org.kde.StatusNotifierItem-<pid>-<n>) while it is
// shown and registers it with the watcher; a watcher that comes later (a panel started after the
// application, or restarted) is told again. Hiding gives the name up, which is how a host learns
// the item is gone. Where the session bus refuses the objects, makeTrayIcon falls back to Qt's.
#pragma once

#include "ui/menubar/DBusMenuTypes.h"
#include "ui/menubar/TrayIcon.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QPointer>

#include <memory>

class DBusMenuExporter;
class StatusNotifierTray;
class TrayHostWatch;

// The org.kde.StatusNotifierItem interface of the item's object.
class StatusNotifierItemObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(StatusNotifierPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(StatusNotifierPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(StatusNotifierPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)
public:
    explicit StatusNotifierItemObject(StatusNotifierTray &tray);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const;
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconThemePath() const { return {}; }
    QString iconName() const { return {}; }
    StatusNotifierPixmaps iconPixmap() const;
    QString emptyName() const { return {}; }
    StatusNotifierPixmaps noPixmaps() const { return {}; }
    StatusNotifierToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const;
    QString label() const;
    QString labelGuide() const;
    uint orderingIndex() const { return 0; }

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);
    void XAyatanaNewLabel(const QString &label, const QString &guide);

private:
    StatusNotifierTray &m_tray;
};

class StatusNotifierTray final : public TrayIcon {
    Q_OBJECT
public:
    static inline const QString itemPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString menuPath = QStringLiteral("/MenuBar");

    // Null when the bus has no room for the item's objects (no session bus, or the paths taken).
    static std::unique_ptr<StatusNotifierTray> make(TrayHostWatch *host, QObject *parent = nullptr);
    ~StatusNotifierTray() override;

    bool isAvailable() const override;
    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &text) override;
    void setVisible(bool visible) override;
    void setContextMenu(QMenu *menu) override;
    void setLabel(const QString &label, const QString &guide) override;
    // Where the host draws labels (TrayHostWatch::drawsLabels()).
    bool showsLabel() const override;

    // The name the item holds while shown (empty while hidden), for tests.
    QString serviceName() const { return m_registered ? m_service : QString(); }
    DBusMenuExporter &menuExporter() { return *m_menu; }

private:
    friend class StatusNotifierItemObject;
    StatusNotifierTray(TrayHostWatch *host, QDBusConnection bus, QObject *parent);
    bool exportObjects();
    void sync();
    void registerWithWatcher();

    TrayHostWatch *m_host;
    QDBusConnection m_bus;
    StatusNotifierItemObject *m_item = nullptr;
    DBusMenuExporter *m_menu = nullptr;
    QString m_service;
    QIcon m_icon;
    StatusNotifierPixmaps m_pixmaps;
    QString m_toolTip;
    QString m_label;
    QString m_labelGuide;
    bool m_wanted = false;
    bool m_registered = false;
};

// Our own item where the session bus takes it, else Qt's tray icon.
std::unique_ptr<TrayIcon> makeTrayIcon(TrayHostWatch *host, QObject *parent = nullptr);

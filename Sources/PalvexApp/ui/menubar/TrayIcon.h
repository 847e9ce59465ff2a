// The desktop's tray as the status item uses it: an icon, a tooltip, visibility, a context menu
// the host shows itself, and a primary click. The system's QSystemTrayIcon in the application; a
// recording fake in tests, since CI has no tray host.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether a tray host takes icons at all (none offscreen or on a desktop without one).
    virtual bool isAvailable() const = 0;
    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void setVisible(bool visible) = 0;
    // The host shows this menu on a secondary click (exported over D-Bus where the host asks).
    virtual void setContextMenu(QMenu *menu) = 0;
    // Text the host draws beside the icon, where it does (XAyatanaLabel); `guide` is the widest
    // text expected, so the entry keeps its width. Ignored where showsLabel() is false.
    virtual void setLabel(const QString &label, const QString &guide)
    {
        Q_UNUSED(label);
        Q_UNUSED(guide);
    }
    virtual bool showsLabel() const { return false; }

Q_SIGNALS:
    // A primary click (or a double click) on the icon.
    void activated();
};

class TrayHostWatch;

// The system's icon, made only once `host` reports a tray host: Qt settles for good, on the first
// icon it makes (and on the first availability check), whether it speaks StatusNotifierItem over
// D-Bus or the old X11 embedding, so asking before the panel is up would lose the panel for the
// whole session. Shown again whenever the host comes back, so the new host learns of it.
class SystemTrayIcon final : public TrayIcon {
    Q_OBJECT
public:
    // Without a host watch, Qt's own check decides (once).
    explicit SystemTrayIcon(TrayHostWatch *host = nullptr, QObject *parent = nullptr);
    ~SystemTrayIcon() override;

    bool isAvailable() const override;
    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &text) override;
    void setVisible(bool visible) override;
    void setContextMenu(QMenu *menu) override;

private:
    void sync();

    TrayHostWatch *m_host;
    QSystemTrayIcon *m_icon = nullptr;
    QIcon m_image;
    QString m_toolTip;
    QMenu *m_menu = nullptr;
    bool m_wanted = false;
};

// The desktop's colour scheme and reduce-motion wish: the settings portal's
// org.freedesktop.appearance color-scheme (followed as it changes), else the palette's lightness;
// reduce motion from org.gnome.desktop.interface enable-animations or PALVEX_REDUCE_MOTION=1.
// Without a session bus: the palette decides, motion stays on, nothing fails.
#pragma once

#include "DesignSystem.h"

#include <QObject>

#include <optional>

class QDBusVariant;

class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    explicit ColorSchemeSource(QObject *parent = nullptr);

    DS::Scheme scheme() const;
    bool reduceMotion() const { return m_reduceMotion; }

    // The portal's value: 1 prefers dark, 2 prefers light, 0 (or none) leaves it to the palette.
    static std::optional<DS::Scheme> fromPortalValue(std::optional<uint> value, const QPalette &palette);

Q_SIGNALS:
    void schemeChanged(DS::Scheme scheme);

private Q_SLOTS:
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    std::optional<uint> m_portalValue;
    bool m_reduceMotion = false;
};

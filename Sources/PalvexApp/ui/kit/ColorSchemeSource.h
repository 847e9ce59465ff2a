// The desktop's colour scheme and reduce-motion wish: the settings portal's
// org.freedesktop.appearance color-scheme (followed as it changes), else the palette's lightness;
// reduce motion from org.gnome.desktop.interface enable-animations or PALVEX_REDUCE_MOTION=1.
// Without a session bus: the palette decides, motion stays on, nothing fails.
// The portal is asked on construction and its answers are read when first needed (scheme(),
// reduceMotion()): the round trip overlaps what the owner does in between.
#pragma once

#include "DesignSystem.h"

#include <QDBusPendingCall>
#include <QObject>

#include <optional>

class QDBusVariant;

class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    explicit ColorSchemeSource(QObject *parent = nullptr);

    DS::Scheme scheme() const;
    bool reduceMotion() const;

    // The portal's value: 1 prefers dark, 2 prefers light, 0 (or none) leaves it to the palette.
    static std::optional<DS::Scheme> fromPortalValue(std::optional<uint> value, const QPalette &palette);

Q_SIGNALS:
    void schemeChanged(DS::Scheme scheme);

private Q_SLOTS:
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void settle() const;

    mutable std::optional<QDBusPendingCall> m_schemeAsked;
    mutable std::optional<QDBusPendingCall> m_animationsAsked;
    mutable std::optional<uint> m_portalValue;
    mutable bool m_reduceMotion = false;
};

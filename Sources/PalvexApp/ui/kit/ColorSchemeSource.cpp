#include "ColorSchemeSource.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant v)
{
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}

std::optional<QVariant> readSetting(const QString &ns, const QString &key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << ns << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrap(reply.arguments().front());
}

} // namespace

ColorSchemeSource::ColorSchemeSource(QObject *parent) : QObject(parent)
{
    if (const auto v = readSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")))
        if (v->canConvert<uint>())
            m_portalValue = v->toUInt();
    m_reduceMotion = qEnvironmentVariable("PALVEX_REDUCE_MOTION") == u"1";
    if (const auto v = readSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")))
        if (v->typeId() == QMetaType::Bool && !v->toBool())
            m_reduceMotion = true;
    DS::setReduceMotion(m_reduceMotion);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

std::optional<DS::Scheme> ColorSchemeSource::fromPortalValue(std::optional<uint> value, const QPalette &palette)
{
    if (value == 1u)
        return DS::Scheme::dark;
    if (value == 2u)
        return DS::Scheme::light;
    return palette.color(QPalette::Window).lightness() < 128 ? DS::Scheme::dark : DS::Scheme::light;
}

DS::Scheme ColorSchemeSource::scheme() const
{
    return *fromPortalValue(m_portalValue, QApplication::palette());
}

void ColorSchemeSource::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    if (ns != u"org.freedesktop.appearance" || key != u"color-scheme")
        return;
    const QVariant v = unwrap(value.variant());
    if (!v.canConvert<uint>())
        return;
    const DS::Scheme before = scheme();
    m_portalValue = v.toUInt();
    if (scheme() != before)
        Q_EMIT schemeChanged(scheme());
}

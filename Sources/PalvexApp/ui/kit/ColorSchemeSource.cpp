/*
 * Reads the desktop's colour scheme and animation wish from the settings portal over the session
 * bus. The constructor sends both Read calls without waiting, and settle() blocks on whichever
 * reply is still pending the first time scheme() or reduceMotion() runs, then drops that call so
 * later calls cost nothing. A SettingChanged signal replaces the stored portal value and emits
 * schemeChanged only when the resulting scheme differs. The mutable members let the const getters
 * fill in the answers lazily.
 */
#include "ColorSchemeSource.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant v)
{
    // Stops at the first value whose type is not QDBusVariant, however deep the nesting.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}

QDBusPendingCall askSetting(QDBusConnection &bus, const QString &ns, const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << ns << key;
    // The 500 ms timeout turns a missing or slow portal into an error reply rather than a long
    // stall in settle().
    return bus.asyncCall(call, 500);
}

std::optional<QVariant> answer(QDBusPendingCall &pending)
{
    // Blocks until the reply or the timeout; an error reply, or one without arguments, gives no
    // value and the caller keeps what it had.
    pending.waitForFinished();
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrap(reply.arguments().front());
}

} // namespace

ColorSchemeSource::ColorSchemeSource(QObject *parent) : QObject(parent)
{
    // The environment sets the starting value; the portal answer can later turn reduce motion on
    // but never off.
    m_reduceMotion = qEnvironmentVariable("PALVEX_REDUCE_MOTION") == u"1";
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Both asked at once: one wait for the portal, not two.
        m_schemeAsked
            = askSetting(bus, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"));
        m_animationsAsked
            = askSetting(bus, QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"));
        bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    }
    // Published at once with the environment's value, before any portal answer has been read.
    DS::setReduceMotion(m_reduceMotion);
}

void ColorSchemeSource::settle() const
{
    // Each pending call is read once and then reset, so only the first getter call waits on the
    // bus.
    if (m_schemeAsked) {
        if (const auto v = answer(*m_schemeAsked))
            if (v->canConvert<uint>())
                m_portalValue = v->toUInt();
        m_schemeAsked.reset();
    }
    if (m_animationsAsked) {
        if (const auto v = answer(*m_animationsAsked))
            if (v->typeId() == QMetaType::Bool && !v->toBool()) {
                m_reduceMotion = true;
                DS::setReduceMotion(true);
            }
        m_animationsAsked.reset();
    }
}

bool ColorSchemeSource::reduceMotion() const
{
    settle();
    return m_reduceMotion;
}

std::optional<DS::Scheme> ColorSchemeSource::fromPortalValue(std::optional<uint> value, const QPalette &palette)
{
    // Example: 1 gives dark, 2 gives light; 0, any other number or no value falls to the palette,
    // where a window lightness below 128 (of 0 to 255) means dark.
    if (value == 1u)
        return DS::Scheme::dark;
    if (value == 2u)
        return DS::Scheme::light;
    return palette.color(QPalette::Window).lightness() < 128 ? DS::Scheme::dark : DS::Scheme::light;
}

DS::Scheme ColorSchemeSource::scheme() const
{
    settle();
    // fromPortalValue returns a scheme on every path, so the dereference always has a value.
    return *fromPortalValue(m_portalValue, QApplication::palette());
}

void ColorSchemeSource::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    if (ns != u"org.freedesktop.appearance" || key != u"color-scheme")
        return;
    const QVariant v = unwrap(value.variant());
    if (!v.canConvert<uint>())
        return;
    // Settles any pending first read before it is overwritten. Example: with a dark palette, a
    // change from 0 to 1 gives dark both times, so nothing is emitted.
    const DS::Scheme before = scheme();
    // Newer than the answer read just above, whichever came first on the bus.
    m_portalValue = v.toUInt();
    if (scheme() != before)
        Q_EMIT schemeChanged(scheme());
}

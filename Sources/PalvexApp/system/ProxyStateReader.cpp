/*
 * Turns the daemon backend's proxy settings into the "Key : Value" text that the system proxy
 * check parses. The constructor reads the environment once to fix the source: the file backend's
 * document, the user's kioslaverc when the gnome backend runs on a KDE desktop, or a gsettings
 * listing. fromConfiguration renders any of them the same way. File reads run on a QtConcurrent
 * worker and gsettings runs through ToolRunner with gsettingsLimit. Each failure yields none,
 * never an empty text.
 */
#include "system/ProxyStateReader.h"

#include "Platform/ToolRunner.h"

#include "PalvexHelperShared/FileProxyBackend.h"
#include "PalvexHelperShared/GnomeProxySettings.h"
#include "PalvexHelperShared/KdeProxySettings.h"
#include "PalvexHelperShared/ProxyKeys.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace ProxyStateText {

namespace {

// The value is tried as text, then as an integer, then as a number; one that is none of these
// still prints its key, with nothing after " : ".
QString valueText(const ProxyValue &value)
{
    if (const auto text = value.text())
        return *text;
    if (const auto integer = value.integer())
        return QString::number(*integer);
    if (const auto number = value.number())
        return QString::number(*number);
    return {};
}

} // namespace

QString fromConfiguration(const ProxyConfiguration &configuration)
{
    // A fixed list and order of keys: the output does not depend on the configuration's own order,
    // and keys outside these nine are never written.
    const QString keys[] = {
        ProxyKeys::httpEnable, ProxyKeys::httpProxy, ProxyKeys::httpPort,
        ProxyKeys::httpsEnable, ProxyKeys::httpsProxy, ProxyKeys::httpsPort,
        ProxyKeys::socksEnable, ProxyKeys::socksProxy, ProxyKeys::socksPort,
    };
    QString text = u"<dictionary> {\n"_s;
    for (const QString &key : keys) {
        const auto found = configuration.constFind(key);
        // Missing keys are skipped. A configuration holding only the HTTP enable key gives three
        // lines: the opening, that key, and the closing brace.
        if (found == configuration.constEnd())
            continue;
        // A line break inside a value must not forge another key.
        QString value = valueText(*found);
        value.replace(u'\n', u' ');
        text += u"  "_s + key + u" : "_s + value + u'\n';
    }
    return text + u"}\n"_s;
}

} // namespace ProxyStateText

namespace {

// The first enabled service of the file backend's document; none when it cannot be read.
std::optional<QString> readDocument(const QString &path)
{
    // Any exception thrown while the backend opens or copies its services becomes none here,
    // inside the worker.
    try {
        FileProxyBackend backend(path);
        const QList<NetworkService> services = backend.copyServices();
        for (const NetworkService &service : services) {
            // Only the first enabled service counts. With none enabled, the result is the empty
            // dictionary, which reads as no proxy rather than as unreadable.
            if (service.enabled)
                return ProxyStateText::fromConfiguration(service.proxies);
        }
        return ProxyStateText::fromConfiguration({});
    } catch (...) {
        return std::nullopt;
    }
}

// The Plasma settings of this user; a missing file is Plasma's defaults (no proxy).
std::optional<QString> readKioslaverc(const QString &path)
{
    QFile file(path);
    // The defaults come from a default-constructed GnomeProxySettings, converted like any other
    // settings.
    if (!file.exists())
        return ProxyStateText::fromConfiguration(GnomeProxySettings().toConfiguration());
    // A settings file far larger than any is not one to trust.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return std::nullopt;
    // The size limit was checked before this read, so readAll takes at most 4 MiB.
    const QMap<QString, QString> values = KdeProxySettings::readGroup(file.readAll());
    return ProxyStateText::fromConfiguration(KdeProxySettings::fromValues(values).toConfiguration());
}

} // namespace

BackendProxyStateReader::BackendProxyStateReader(ToolRunner &tools, const QProcessEnvironment &environment,
    QString gsettings)
    : m_tools(tools)
    , m_backend(ProxyBackendSettings::fromEnvironment(environment))
    , m_gsettings(std::move(gsettings))
    , m_store(DesktopProxyStores::fromCurrentDesktop(environment.value(u"XDG_CURRENT_DESKTOP"_s)).value_or(DesktopProxyStore::none))
{
    const QString configHome = environment.value(u"XDG_CONFIG_HOME"_s);
    // XDG_CONFIG_HOME counts only when it is absolute. For example, "cfg" with HOME "/home/u"
    // gives "/home/u/.config/" followed by the file name; Qt's home path is used when HOME is
    // unset.
    m_kioslaverc = (configHome.startsWith(u'/') ? configHome : environment.value(u"HOME"_s, QDir::homePath()) + u"/.config"_s)
        + u'/' + KdeProxySettings::file;
}

bool BackendProxyStateReader::hasStore(const QProcessEnvironment &environment)
{
    // A non-default backend kind counts as a store without looking at the desktop.
    if (ProxyBackendSettings::fromEnvironment(environment).kind != ProxyBackendSettings::defaultKind())
        return true; // the file backend (tests), or a named backend that answers for itself
    const auto store = DesktopProxyStores::fromCurrentDesktop(environment.value(u"XDG_CURRENT_DESKTOP"_s));
    return store && *store != DesktopProxyStore::none;
}

QCoro::Task<std::optional<QString>> BackendProxyStateReader::read()
{
    if (m_backend.kind == u"file") {
        const QString path = m_backend.file;
        co_return co_await QtConcurrent::run(&readDocument, path);
    }
    // This test must come before the plain gnome branch, since a KDE session also runs the gnome
    // backend kind.
    if (m_backend.kind == u"gnome" && m_store == DesktopProxyStore::kde) {
        const QString path = m_kioslaverc;
        co_return co_await QtConcurrent::run(&readKioslaverc, path);
    }
    if (m_backend.kind == u"gnome") {
        // Built outside the awaited call: GCC 12 fails on a braced list inside a coroutine's await.
        const QStringList arguments { u"list-recursively"_s, u"org.gnome.system.proxy"_s };
        const ToolResult result = co_await m_tools.run(m_gsettings, arguments, {}, gsettingsLimit);
        // A non-zero exit status of gsettings makes the state unreadable rather than empty.
        if (result.status != 0)
            co_return std::nullopt;
        co_return ProxyStateText::fromConfiguration(
            GnomeProxySettings::fromListing(result.output.toUtf8()).toConfiguration());
    }
    // Any other backend kind cannot be read from here.
    co_return std::nullopt;
}

// The system proxy read back: the listener parser, the state text against the core's listeners,
// who else listens there, and the readers of the daemon's two backends.
#include "system/ProxyStateReader.h"
#include "system/SystemProxy.h"

#include "PlatformFakes.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using SystemProxy::Endpoint;
using SystemProxy::Status;

// Registers both optional types with Qt's meta-type system, which QTest::addColumn and QFETCH need
// before a data column can hold them.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<Endpoint>)

namespace {

template <typename T>
T await(QCoro::Task<T> task)
{
    // QCoro::waitFor runs an event loop until the coroutine finishes, so these synchronous test
    // slots can check what a task returned.
    return QCoro::waitFor(std::move(task));
}

// The state text as the readers write it.
QString state(const QStringList &lines)
{
    // Builds the text with one two-space-indented line per entry between the opening and closing
    // braces. For example, { "HTTPEnable : 1" } gives "<dictionary> {\n  HTTPEnable : 1\n}\n". The
    // reader tests compare their output against this text, and parseStatus is fed it.
    QString text = u"<dictionary> {\n"_s;
    for (const QString &line : lines)
        text += u"  "_s + line + u'\n';
    return text + u"}\n"_s;
}

// A PortOwners fake that answers from a fixed table keyed by port. It also records every port it
// was asked about, in order, so a test can check which ports status() looked up and how often.
class TableOwners final : public PortOwners {
public:
    QList<PortOwner> listeners(quint16 port) const override
    {
        // The field is mutable because listeners() is const.
        asked.append(port);
        // A port missing from the table gives an empty list, which stands for nobody listening
        // there.
        return table.value(port);
    }
    QHash<quint16, QList<PortOwner>> table;
    mutable QList<quint16> asked;
};

// A reader that returns the same fixed value on every read. std::nullopt stands for state that
// could not be read.
class TextReader final : public ProxyStateReader {
public:
    explicit TextReader(std::optional<QString> text) : m_text(std::move(text)) { }
    // Returns a copy of the member rather than moving from it, so repeated reads give the same
    // value.
    QCoro::Task<std::optional<QString>> read() override { co_return std::as_const(m_text); }

private:
    std::optional<QString> m_text;
};

} // namespace

class TestSystemProxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void split_data()
    {
        QTest::addColumn<std::optional<QString>>("listener");
        QTest::addColumn<std::optional<Endpoint>>("expected");
        const std::optional<Endpoint> none;
        QTest::newRow("missing") << std::optional<QString>() << none;
        QTest::newRow("empty") << std::optional(u""_s) << none;
        QTest::newRow("host without port") << std::optional(u"127.0.0.1"_s) << none;
        QTest::newRow("port 0") << std::optional(u"127.0.0.1:0"_s) << none;
        QTest::newRow("port 65536") << std::optional(u"127.0.0.1:65536"_s) << none;
        QTest::newRow("blank before port") << std::optional(u"127.0.0.1: 6252"_s) << none;
        QTest::newRow("plain") << std::optional(u"127.0.0.1:6252"_s) << std::optional(Endpoint { u"127.0.0.1"_s, 6252 });
        QTest::newRow("blanks around") << std::optional(u" \t127.0.0.1:6252\t "_s) << std::optional(Endpoint { u"127.0.0.1"_s, 6252 });
        QTest::newRow("bare port") << std::optional(u"6252"_s) << std::optional(Endpoint { u"127.0.0.1"_s, 6252 });
        // An empty host before the colon is kept as empty rather than replaced by the loopback
        // default.
        QTest::newRow("empty host") << std::optional(u":6252"_s) << std::optional(Endpoint { u""_s, 6252 });
        QTest::newRow("IPv6 in brackets") << std::optional(u"[::1]:6253"_s) << std::optional(Endpoint { u"::1"_s, 6253 });
        QTest::newRow("IPv6 wildcard") << std::optional(u"[::]:6253"_s) << std::optional(Endpoint { u"::1"_s, 6253 });
        QTest::newRow("IPv4 wildcard") << std::optional(u"0.0.0.0:6252"_s) << std::optional(Endpoint { u"127.0.0.1"_s, 6252 });
        // Without brackets the text is split at its last colon: "::1" gives the host ":" and the
        // port 1.
        QTest::newRow("IPv6 without brackets") << std::optional(u"::1"_s) << std::optional(Endpoint { u":"_s, 1 });
        QTest::newRow("plus sign") << std::optional(u"h:+80"_s) << std::optional(Endpoint { u"h"_s, 80 });
        QTest::newRow("minus sign") << std::optional(u"h:-80"_s) << none;
        QTest::newRow("not a number") << std::optional(u"h:http"_s) << none;
    }
    void split()
    {
        QFETCH(std::optional<QString>, listener);
        QFETCH(std::optional<Endpoint>, expected);
        // Comparing std::optional<Endpoint> needs Endpoint equality, and nullopt matches only
        // nullopt.
        QCOMPARE(SystemProxy::split(listener), expected);
    }

    // The http and socks columns hold the core's listener texts, and a null QString stands for a
    // missing listener. isPalvex and matching are the expected Status flags. others lists the
    // foreign entries as address texts.
    void parseStatus_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("http");
        QTest::addColumn<QString>("socks");
        QTest::addColumn<bool>("isPalvex");
        QTest::addColumn<bool>("matching");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("otherProxy"); // "" for none

        const QString http = u"127.0.0.1:6252"_s;
        const QString socks = u"127.0.0.1:6253"_s;
        // An entry whose Enable key is 0 is ignored, even when its host and port point at the
        // core.
        QTest::newRow("HTTP off") << QStringList { u"HTTPEnable : 0"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s }
                                  << http << socks << false << false << QStringList() << QString();
        // With no Enable key at all, the entry counts as disabled.
        QTest::newRow("no Enable keys") << QStringList { u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s }
                                        << http << socks << false << false << QStringList() << QString();
        // The HTTP and HTTPS entries both point at the core's HTTP listener and SOCKS is off, so
        // every enabled entry is the core's.
        QTest::newRow("HTTP and HTTPS ours")
            << QStringList { u"HTTPEnable : 1"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s, u"HTTPSEnable : 1"_s,
                   u"HTTPSProxy : 127.0.0.1"_s, u"HTTPSPort : 6252"_s, u"SOCKSEnable : 0"_s }
            << http << socks << true << true << QStringList() << QString();
        // One matching entry is enough for hasMatchingProxy, but any enabled foreign entry clears
        // isPalvex and is listed in otherAddresses.
        QTest::newRow("foreign SOCKS")
            << QStringList { u"HTTPEnable : 1"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s, u"SOCKSEnable : 1"_s,
                   u"SOCKSProxy : 127.0.0.1"_s, u"SOCKSPort : 7891"_s }
            << http << socks << false << true << QStringList { u"127.0.0.1:7891"_s } << u"其他代理 (127.0.0.1:7891)"_s;
        QTest::newRow("wildcard listener matches loopback")
            << QStringList { u"HTTPEnable : 1"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s }
            << u"0.0.0.0:6252"_s << socks << true << true << QStringList() << QString();
        // The host is compared as text, so localhost is not taken for 127.0.0.1.
        QTest::newRow("localhost never matches")
            << QStringList { u"HTTPEnable : 1"_s, u"HTTPProxy : localhost"_s, u"HTTPPort : 6252"_s }
            << http << socks << false << false << QStringList { u"localhost:6252"_s } << u"其他代理 (localhost:6252)"_s;
        // A bare IPv6 host from the state text is shown in brackets in the address text.
        QTest::newRow("IPv6 foreign")
            << QStringList { u"HTTPEnable : 1"_s, u"HTTPProxy : ::1"_s, u"HTTPPort : 7890"_s }
            << http << socks << false << false << QStringList { u"[::1]:7890"_s } << u"其他代理 ([::1]:7890)"_s;
        // An enabled entry with no host or port still counts as foreign, and both missing parts
        // are shown as '?'.
        QTest::newRow("enabled without host and port")
            << QStringList { u"SOCKSEnable : 1"_s } << http << socks << false << false << QStringList { u"?:?"_s }
            << u"其他代理 (?:?)"_s;
        // The same foreign address from two entries is listed only once.
        QTest::newRow("same foreign address twice")
            << QStringList { u"HTTPEnable : 1"_s, u"HTTPProxy : 10.0.0.1"_s, u"HTTPPort : 3128"_s, u"HTTPSEnable : 1"_s,
                   u"HTTPSProxy : 10.0.0.1"_s, u"HTTPSPort : 3128"_s }
            << http << socks << false << false << QStringList { u"10.0.0.1:3128"_s } << u"其他代理 (10.0.0.1:3128)"_s;
        // The foreign address keeps the port text exactly as written, leading zero included.
        QTest::newRow("port text kept raw")
            << QStringList { u"HTTPEnable : 1"_s, u"HTTPProxy : 10.0.0.1"_s, u"HTTPPort : 03128"_s }
            << http << socks << false << false << QStringList { u"10.0.0.1:03128"_s } << u"其他代理 (10.0.0.1:03128)"_s;
        QTest::newRow("missing listeners use defaults")
            << QStringList { u"SOCKSEnable : 1"_s, u"SOCKSProxy : 127.0.0.1"_s, u"SOCKSPort : 6253"_s }
            << QString() << QString() << true << true << QStringList() << QString();
        // A listener that split rejects matches nothing, so even an entry at the usual address is
        // foreign.
        QTest::newRow("unparsable listener makes it foreign")
            << QStringList { u"HTTPEnable : 1"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s }
            << u"127.0.0.1:http"_s << socks << false << false << QStringList { u"127.0.0.1:6252"_s }
            << u"其他代理 (127.0.0.1:6252)"_s;
        // A later line for the same key replaces an earlier one, so the final HTTPEnable : 0 turns
        // the entry off.
        QTest::newRow("later line wins")
            << QStringList { u"HTTPEnable : 1"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s, u"HTTPEnable : 0"_s }
            << http << socks << false << false << QStringList() << QString();
        // Only the exact text 1 enables an entry; "true" does not.
        QTest::newRow("Enable must be exactly 1")
            << QStringList { u"HTTPEnable : true"_s, u"HTTPProxy : 10.0.0.1"_s, u"HTTPPort : 1"_s }
            << http << socks << false << false << QStringList() << QString();
    }
    void parseStatus()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, http);
        QFETCH(QString, socks);
        QFETCH(bool, isPalvex);
        QFETCH(bool, matching);
        QFETCH(QStringList, others);
        QFETCH(QString, otherProxy);
        // Turns the null QStrings of the data columns into nullopt, which is how a missing
        // listener is passed.
        const auto opt = [](const QString &s) { return s.isNull() ? std::optional<QString>() : std::optional(s); };
        // The last argument is true here. No port lookup is involved, so otherOwners must stay
        // empty.
        const Status status = SystemProxy::parseStatus(state(lines), opt(http), opt(socks), true);
        // The state text parsed, so the status is available in every row.
        QVERIFY(status.isAvailable);
        QCOMPARE(status.isPalvex, isPalvex);
        QCOMPARE(status.hasMatchingProxy, matching);
        QCOMPARE(status.otherAddresses, others);
        QVERIFY(status.otherOwners.isEmpty());
        // An empty expected text stands for otherProxy() returning nullopt.
        QCOMPARE(status.otherProxy(), opt(otherProxy.isEmpty() ? QString() : otherProxy));
    }

    // With no core running, who listens on the core's port decides whether an entry is the core's.
    void owners_data()
    {
        // The listeners column is what the port table reports for 6252. The owners column holds
        // the expected otherOwners names.
        QTest::addColumn<QList<PortOwner>>("listeners");
        QTest::addColumn<bool>("isPalvex");
        QTest::addColumn<QStringList>("owners");
        QTest::addColumn<QString>("otherProxy");
        QTest::newRow("nobody") << QList<PortOwner>() << true << QStringList() << QString();
        // A listener named palvex is the core itself and does not make the entry foreign.
        QTest::newRow("the core itself") << QList<PortOwner> { { u"palvex"_s, 812 } } << true << QStringList() << QString();
        QTest::newRow("another program")
            << QList<PortOwner> { { u"nginx"_s, 900 } } << false << QStringList { u"nginx"_s }
            << u"其他代理 (nginx, 127.0.0.1:6252)"_s;
        // Listeners other than the core are reported once per name, so two processes with one name
        // give a single owner. The owner names come before the address in the otherProxy text.
        QTest::newRow("core and another, each once")
            << QList<PortOwner> { { u"palvex"_s, 812 }, { u"nginx"_s, 900 }, { u"nginx"_s, 901 } } << false
            << QStringList { u"nginx"_s } << u"其他代理 (nginx, 127.0.0.1:6252)"_s;
    }
    void owners()
    {
        QFETCH(QList<PortOwner>, listeners);
        QFETCH(bool, isPalvex);
        QFETCH(QStringList, owners);
        QFETCH(QString, otherProxy);
        TextReader reader(state({ u"HTTPEnable : 1"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s }));
        TableOwners portOwners;
        portOwners.table.insert(6252, listeners);
        // Only the HTTP listener is given, so SOCKS uses its default port. The last argument is
        // false, so the owners of the matching port are looked up.
        const Status status = await(SystemProxy::status(reader, portOwners, u"127.0.0.1:6252"_s, std::nullopt, false));
        QCOMPARE(status.isPalvex, isPalvex);
        // Here the only entry is at the core's HTTP address, so the two flags agree: a foreign
        // owner clears both.
        QCOMPARE(status.hasMatchingProxy, isPalvex);
        QCOMPARE(status.otherOwners, owners);
        QCOMPARE(status.otherProxy().value_or(QString()), otherProxy);
        // Both listeners' ports, each once.
        QCOMPARE(portOwners.asked, (QList<quint16> { 6252, 6253 }));
    }

    void ownersAreOnlyAskedWhenTheyMatter()
    {
        TableOwners portOwners;
        // The table says another program holds 6252, yet that must not matter in the first call
        // below.
        portOwners.table.insert(6252, { { u"nginx"_s, 900 } });
        TextReader ours(state({ u"HTTPEnable : 1"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s }));
        // A running core owns its port: nobody else is asked about.
        QVERIFY(await(SystemProxy::status(ours, portOwners, u"127.0.0.1:6252"_s, std::nullopt, true)).isPalvex);
        TextReader foreign(state({ u"HTTPEnable : 1"_s, u"HTTPProxy : 10.0.0.1"_s, u"HTTPPort : 3128"_s }));
        QVERIFY(!await(SystemProxy::status(foreign, portOwners, u"127.0.0.1:6252"_s, std::nullopt, false)).isPalvex);
        QVERIFY(portOwners.asked.isEmpty());

        TextReader unreadable(std::nullopt);
        // An unreadable state gives a default-constructed Status in every field.
        QCOMPARE(await(SystemProxy::status(unreadable, portOwners, std::nullopt, std::nullopt, false)), Status {});
    }

    void fileBackend()
    {
        // The document has one disabled service that points elsewhere and one enabled service that
        // points at the core. Only the enabled service's proxies appear in the output. HTTPSEnable
        // true becomes 1, ProxyAutoConfigEnable is dropped, and the keys come out in HTTP, HTTPS,
        // SOCKS order.
        QTemporaryDir dir;
        const QString document = dir.filePath(u"services.json"_s);
        TestSupport::writeFile(document,
            R"({"services":[{"id":"eth","name":"Wired","enabled":false,"proxies":{"HTTPEnable":1,"HTTPProxy":"10.9.9.9","HTTPPort":1}},)"
            R"({"id":"wifi","name":"Wi-Fi","enabled":true,"proxies":{"HTTPEnable":1,"HTTPProxy":"127.0.0.1","HTTPPort":6252,)"
            R"("HTTPSEnable":true,"HTTPSProxy":"127.0.0.1","HTTPSPort":6252,"SOCKSEnable":0,"ProxyAutoConfigEnable":1}}]})");
        QProcessEnvironment env;
        env.insert(u"PALVEX_HELPER_PROXY_BACKEND"_s, u"file"_s);
        env.insert(u"PALVEX_HELPER_PROXY_FILE"_s, document);
        FakeToolRunner tools;
        BackendProxyStateReader reader(tools, env);
        QCOMPARE(await(reader.read()),
            std::optional(state({ u"HTTPEnable : 1"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s,
                u"HTTPSEnable : 1"_s, u"HTTPSProxy : 127.0.0.1"_s, u"HTTPSPort : 6252"_s, u"SOCKSEnable : 0"_s })));
        // The file backend reads the document itself and runs no tool.
        QVERIFY(tools.calls.isEmpty());

        // A path with no file gives nullopt, the unreadable case, rather than an empty state.
        env.insert(u"PALVEX_HELPER_PROXY_FILE"_s, dir.filePath(u"missing.json"_s));
        BackendProxyStateReader missing(tools, env);
        QCOMPARE(await(missing.read()), std::optional<QString>());
        // A document that is not valid JSON also gives nullopt.
        TestSupport::writeFile(dir.filePath(u"bad.json"_s), "{not json");
        env.insert(u"PALVEX_HELPER_PROXY_FILE"_s, dir.filePath(u"bad.json"_s));
        BackendProxyStateReader malformed(tools, env);
        QCOMPARE(await(malformed.read()), std::optional<QString>());
    }

    void gnomeBackend()
    {
        FakeToolRunner tools;
        // The fake runner hands out its queued results in order, one per run: a successful listing
        // first, then a failed run, then a timeout.
        tools.results.append(ToolResult { 0,
            u"org.gnome.system.proxy autoconfig-url ''\n"
            "org.gnome.system.proxy ignore-hosts ['localhost', '127.0.0.0/8']\n"
            "org.gnome.system.proxy mode 'manual'\n"
            "org.gnome.system.proxy.http host '127.0.0.1'\n"
            "org.gnome.system.proxy.http port 6252\n"
            "org.gnome.system.proxy.https host ''\n"
            "org.gnome.system.proxy.https port 0\n"
            "org.gnome.system.proxy.socks host '127.0.0.1'\n"
            "org.gnome.system.proxy.socks port 6253\n"_s });
        // A nonzero exit code, here 1, makes that read fail.
        tools.results.append(ToolResult { 1, u"No such schema “org.gnome.system.proxy”\n"_s });
        tools.results.append(ToolResult { ToolRunner::timedOut, ToolRunner::timeoutMessage });
        QProcessEnvironment env; // no variables: gnome is the default
        // The third argument is the path of the tool to run, checked against the recorded call
        // below.
        BackendProxyStateReader reader(tools, env, u"/usr/bin/gsettings"_s);
        const std::optional<QString> text = await(reader.read());
        // With mode 'manual', the https entry with an empty host and port 0 comes out as
        // HTTPSEnable : 0 with an empty host. ignore-hosts and autoconfig-url do not appear in the
        // output.
        QCOMPARE(text,
            std::optional(state({ u"HTTPEnable : 1"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s,
                u"HTTPSEnable : 0"_s, u"HTTPSProxy : "_s, u"HTTPSPort : 0"_s, u"SOCKSEnable : 1"_s,
                u"SOCKSProxy : 127.0.0.1"_s, u"SOCKSPort : 6253"_s })));
        // The converted text is fed through parseStatus with the core's listeners and recognised
        // as the core's.
        QVERIFY(SystemProxy::parseStatus(*text, u"127.0.0.1:6252"_s, u"127.0.0.1:6253"_s, true).isPalvex);
        QCOMPARE(tools.calls.size(), 1);
        QCOMPARE(tools.calls[0].program, u"/usr/bin/gsettings"_s);
        QCOMPARE(tools.calls[0].arguments, (QStringList { u"list-recursively"_s, u"org.gnome.system.proxy"_s }));
        // The tool is run with a 2000 ms timeout.
        QCOMPARE(tools.calls[0].timeout, std::optional(std::chrono::milliseconds(2000)));

        QCOMPARE(await(reader.read()), std::optional<QString>()); // the tool failed
        QCOMPARE(await(reader.read()), std::optional<QString>()); // the tool timed out
    }

    // Plasma: the user's kioslaverc, read directly; no tool runs.
    void kdeBackend()
    {
        QTemporaryDir dir;
        TestSupport::writeFile(dir.filePath(u"kioslaverc"_s),
            "[Proxy Settings]\nNoProxyFor=localhost\nProxyType=1\nhttpProxy=http://127.0.0.1 6252\n"
            "httpsProxy=http://127.0.0.1 6252\nsocksProxy=socks://127.0.0.1 6253\n");
        QProcessEnvironment env;
        env.insert(u"XDG_CURRENT_DESKTOP"_s, u"KDE"_s);
        // XDG_CURRENT_DESKTOP selects this backend, and XDG_CONFIG_HOME points it at the temporary
        // directory holding kioslaverc.
        env.insert(u"XDG_CONFIG_HOME"_s, dir.path());
        FakeToolRunner tools;
        BackendProxyStateReader reader(tools, env);
        const std::optional<QString> text = await(reader.read());
        QCOMPARE(text,
            std::optional(state({ u"HTTPEnable : 1"_s, u"HTTPProxy : 127.0.0.1"_s, u"HTTPPort : 6252"_s,
                u"HTTPSEnable : 1"_s, u"HTTPSProxy : 127.0.0.1"_s, u"HTTPSPort : 6252"_s, u"SOCKSEnable : 1"_s,
                u"SOCKSProxy : 127.0.0.1"_s, u"SOCKSPort : 6253"_s })));
        QVERIFY(SystemProxy::parseStatus(*text, u"127.0.0.1:6252"_s, u"127.0.0.1:6253"_s, true).isPalvex);
        QVERIFY(tools.calls.isEmpty());

        // No file yet: Plasma's default, no proxy.
        QFile::remove(dir.filePath(u"kioslaverc"_s));
        const std::optional<QString> none = await(reader.read());
        // A missing file still gives a text, unlike the unreadable case, which is nullopt.
        QVERIFY(none.has_value());
        QVERIFY(!SystemProxy::parseStatus(*none, u"127.0.0.1:6252"_s, u"127.0.0.1:6253"_s, true).hasMatchingProxy);
    }

    void desktopsWithAStore_data()
    {
        // backend is the PALVEX_HELPER_PROXY_BACKEND value and desktop the XDG_CURRENT_DESKTOP
        // value; an empty string leaves that variable unset.
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("store");
        QTest::newRow("GNOME") << QString() << u"GNOME"_s << true;
        QTest::newRow("Plasma") << QString() << u"KDE"_s << true;
        QTest::newRow("Cinnamon") << QString() << u"X-Cinnamon"_s << true;
        // Xfce and an unset desktop have no store of their own. The file backend has one whatever
        // the desktop.
        QTest::newRow("Xfce") << QString() << u"XFCE"_s << false;
        QTest::newRow("no desktop") << QString() << QString() << false;
        QTest::newRow("file backend") << u"file"_s << u"XFCE"_s << true;
    }
    void desktopsWithAStore()
    {
        QFETCH(QString, backend);
        QFETCH(QString, desktop);
        QProcessEnvironment env;
        if (!backend.isEmpty())
            env.insert(u"PALVEX_HELPER_PROXY_BACKEND"_s, backend);
        if (!desktop.isEmpty())
            env.insert(u"XDG_CURRENT_DESKTOP"_s, desktop);
        // QTEST compares the result against the "store" column of the current row.
        QTEST(BackendProxyStateReader::hasStore(env), "store");
    }
};

PALVEX_TEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_systemproxy.moc"

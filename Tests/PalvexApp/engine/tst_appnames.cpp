/*
 * Checks how AppNames turns a process name into a display name and an icon, using a fake source of
 * running apps filled from a fixed desktop list. The data-driven cases cover the fallback text for
 * an absent or empty name, lookups by executable, by application name and by a command prefix,
 * helpers counted as the app they live in, the choice between English and Chinese localized names,
 * and system prefixes that force English. A second test shows that an answer is cached for the
 * process lifetime and that only a name not asked before leads to a new scan of the source.
 */
#include "engine/AppNames.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Hands out the list it holds and counts how often it is asked.
class FakeRunningApps final : public RunningAppsSource {
public:
    // Every call counts one scan, so a test can tell a cached answer (no new scan) from a fresh
    // lookup.
    RunningAppList runningApps() override
    {
        ++scans;
        return list;
    }
    // Swaps in a new shared constant list; a list handed out before keeps its old contents.
    void set(QList<RunningApp> apps) { list = std::make_shared<const QList<RunningApp>>(std::move(apps)); }

    // Starts as an empty list, so a lookup before set() finds no running apps.
    RunningAppList list = std::make_shared<const QList<RunningApp>>();
    int scans = 0;
};

// The executable name is the path after its last '/', e.g. "/opt/webshell/web shell" gives "web
// shell"; id, localized names, icon and install directory default to empty.
RunningApp app(const QString &path, const QString &name, const QString &id = {}, QHash<QString, QString> localized = {},
    const QString &icon = {}, const QString &installDirectory = {})
{
    return RunningApp {
        .executablePath = path,
        .executableName = path.section(u'/', -1),
        .name = name,
        .localizedNames = std::move(localized),
        .desktopId = id,
        .icon = icon,
        .installDirectory = installDirectory,
    };
}

// Each entry serves one case of the name rules: two executables called "same" for the tie, the
// two-character "vi", a helper with no name under Chat's install directory, a zh_CN name with no
// CJK characters (Telegram), and several English and Chinese keys on nautilus to fix their order
// of preference.
QList<RunningApp> desktop()
{
    return {
        app(u"/opt/Chat/chat"_s, u"Chat"_s, u"org.example.Chat.desktop"_s, { { u"zh_CN"_s, u"聊天"_s } },
            u"org.example.Chat"_s, u"/opt/Chat"_s),
        // A helper of Chat, listed before the program that names it would be found by prefix.
        app(u"/opt/Chat/helpers/chat-helper"_s, {}),
        app(u"/usr/bin/code"_s, u"Code Editor"_s, u"code.desktop"_s,
            { { u"en"_s, u"Code Editor"_s }, { u"zh_CN"_s, u"Code Editor"_s } }, u"/usr/share/pixmaps/code.png"_s),
        app(u"/opt/web/web"_s, u"Web"_s, u"web.desktop"_s, {}, u"web"_s, u"/opt/web"_s),
        app(u"/opt/webshell/web shell"_s, u"Web Shell"_s, u"webshell.desktop"_s, {}, u"webshell"_s, u"/opt/webshell"_s),
        app(u"/usr/bin/same"_s, u"First Same"_s, u"same1.desktop"_s),
        app(u"/usr/local/bin/same"_s, u"Second Same"_s, u"same2.desktop"_s),
        app(u"/usr/bin/vi"_s, u"Vim"_s, u"vim.desktop"_s, {}, u"gvim"_s),
        app(u"/usr/bin/gnome-control-center"_s, u"Settings"_s, u"org.gnome.Settings.desktop"_s,
            { { u"zh_CN"_s, u"设置"_s } }, u"org.gnome.Settings"_s),
        app(u"/usr/bin/wechat"_s, u"微信"_s, u"wechat.desktop"_s),
        app(u"/usr/bin/telegram"_s, u"Telegram"_s, u"telegram.desktop"_s, { { u"zh_CN"_s, u"Telegrama"_s } }),
        app(u"/usr/bin/nautilus"_s, u"Files"_s, u"org.example.Files.desktop"_s,
            { { u"en_US"_s, u"Files (US)"_s }, { u"en"_s, u"Files EN"_s }, { u"zh_Hans"_s, u"文件管理"_s },
                { u"zh"_s, u"文件"_s } }),
    };
}

} // namespace

class TestAppNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "app.dashed" is the expected icon whenever nothing matches or the matched app has no icon,
    // as in the "same" and "wechat" rows.
    void names_data()
    {
        QTest::addColumn<std::optional<QString>>("process");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QStringList>("systemPrefixes");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("icon");
        const QStringList none;
        const std::optional<QString> absent;
        const auto p = [](const QString &text) { return std::optional(text); };

        QTest::newRow("absent") << absent << false << none << u"未识别应用"_s << u"app.dashed"_s;
        QTest::newRow("empty") << p({}) << false << none << u"未识别应用"_s << u"app.dashed"_s;
        QTest::newRow("unknown answers itself") << p(u"curl"_s) << false << none << u"curl"_s << u"app.dashed"_s;
        QTest::newRow("executable, Chinese") << p(u"chat"_s) << false << none << u"聊天"_s << u"org.example.Chat"_s;
        QTest::newRow("executable, English") << p(u"chat"_s) << true << none << u"Chat"_s << u"org.example.Chat"_s;
        QTest::newRow("application name") << p(u"Code Editor"_s) << false << none << u"Code Editor"_s
                                          << u"/usr/share/pixmaps/code.png"_s;
        // "chat --type=gpu" matches the executable chat because a blank follows it; "chatter" has
        // no blank after "chat", so it stays unknown and answers itself.
        QTest::newRow("blank prefix") << p(u"chat --type=gpu"_s) << false << none << u"聊天"_s << u"org.example.Chat"_s;
        QTest::newRow("prefix without a blank") << p(u"chatter"_s) << false << none << u"chatter"_s << u"app.dashed"_s;
        // "web shell tab" starts with both "web" and "web shell"; the longer executable wins,
        // giving Web Shell.
        QTest::newRow("longest executable wins") << p(u"web shell tab"_s) << true << none << u"Web Shell"_s
                                                 << u"webshell"_s;
        QTest::newRow("ties go to the first") << p(u"same"_s) << true << none << u"First Same"_s << u"app.dashed"_s;
        // The two "vi" rows show that a two-character executable matches only the whole name,
        // never as a prefix of a longer one.
        QTest::newRow("two characters only by the fallback") << p(u"vi"_s) << true << none << u"Vim"_s << u"gvim"_s;
        QTest::newRow("two characters never by prefix") << p(u"vi notes"_s) << true << none << u"vi notes"_s
                                                        << u"app.dashed"_s;
        // chat-helper has no name of its own; its path lies under /opt/Chat, which is Chat's
        // install directory, so Chat's name and icon are expected.
        QTest::newRow("nested is the outer app") << p(u"chat-helper"_s) << false << none << u"聊天"_s
                                                 << u"org.example.Chat"_s;
        QTest::newRow("Chinese name of an app") << p(u"gnome-control-center"_s) << false << none << u"设置"_s
                                                << u"org.gnome.Settings"_s;
        // The desktop id begins with "org.gnome.", so the English "Settings" is expected even
        // though English is not asked for.
        QTest::newRow("system prefix shows English")
            << p(u"gnome-control-center"_s) << false << QStringList { u"org.gnome."_s } << u"Settings"_s
            << u"org.gnome.Settings"_s;
        // Code's zh_CN name equals its English name, and Telegram's zh_CN name has no CJK
        // characters; in both rows the plain name is expected.
        QTest::newRow("Chinese equal to English") << p(u"code"_s) << false << none << u"Code Editor"_s
                                                  << u"/usr/share/pixmaps/code.png"_s;
        QTest::newRow("Chinese without CJK") << p(u"telegram"_s) << false << none << u"Telegram"_s << u"app.dashed"_s;
        QTest::newRow("Chinese base name") << p(u"wechat"_s) << false << none << u"微信"_s << u"app.dashed"_s;
        // With English, the "en" name is expected over "en_US"; in Chinese, "zh_Hans" is expected
        // over "zh".
        QTest::newRow("English key order") << p(u"nautilus"_s) << true << none << u"Files EN"_s << u"app.dashed"_s;
        QTest::newRow("Chinese key order") << p(u"nautilus"_s) << false << none << u"文件管理"_s << u"app.dashed"_s;
    }

    void names()
    {
        QFETCH(std::optional<QString>, process);
        QFETCH(bool, english);
        QFETCH(QStringList, systemPrefixes);
        QFETCH(QString, display);
        QFETCH(QString, icon);
        // A fresh source and AppNames per row, so no row sees answers cached by another.
        auto source = std::make_shared<FakeRunningApps>();
        source->set(desktop());
        AppNames names(source, { systemPrefixes, english });
        QCOMPARE(names.display(process), display);
        QCOMPARE(names.icon(process), icon);
        // Asked again, the cache answers the same.
        QCOMPARE(names.display(process), display);
    }

    // An answer stays for the life of the process, also one given before the app started.
    void answersAreKept()
    {
        auto source = std::make_shared<FakeRunningApps>();
        // The source is still empty here, so "chat" is unknown and answers itself.
        AppNames names(source, { {}, true });
        QCOMPARE(names.display(u"chat"_s), u"chat"_s);
        QCOMPARE(names.icon(u"chat"_s), u"app.dashed"_s);
        source->set(desktop());
        // Scans are counted after the list is filled: the repeated "chat" lookups below must come
        // from the cache and add none.
        const int scans = source->scans;
        QCOMPARE(names.display(u"chat"_s), u"chat"_s);
        QCOMPARE(names.icon(u"chat"_s), u"app.dashed"_s);
        QCOMPARE(source->scans, scans);
        QCOMPARE(names.display(u"web"_s), u"Web"_s); // a new name sees the app list of now
        QCOMPARE(names.display({}), u"未识别应用"_s);
        // The count rises by one only, for "web"; the empty name gets the fallback text without a
        // scan.
        QCOMPARE(source->scans, scans + 1);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestAppNames)
#include "tst_appnames.moc"

/*
 * Tests the desktop entry parser and the Linux running-application provider built on it. parse
 * reads only the [Desktop Entry] group and gives the name, the names per locale, the icon, and a
 * program name taken from TryExec or else Exec. execArguments splits an Exec value into arguments,
 * and splitList splits a semicolon list. LinuxRunningApps matches running processes to such
 * entries, reading applications folders from XDG_DATA_DIRS, or a proc root and folders passed to
 * its constructor.
 */
#include "Platform/DesktopEntry.h"
#include "Platform/RunningApps.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

class TestDesktopEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("zhCN");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("executable");

        // executableName drops the %U field code and keeps only the program's name.
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nType=Application\nName=Files\nIcon=folder\nExec=nautilus %U\n")
                               << u"Files"_s << QString() << u"folder"_s << u"nautilus"_s;
        // The .UTF-8 part of a locale key is dropped, so Name[zh_CN.UTF-8] is found under zh_CN.
        QTest::newRow("locale keys, encoding dropped")
            << QByteArray("[Desktop Entry]\nName=Files\nName[zh_CN.UTF-8]=文件\nName[de]=Dateien\nExec=/usr/bin/nautilus\n")
            << u"Files"_s << u"文件"_s << QString() << u"nautilus"_s;
        // TryExec names the program even when Exec starts with another one, and only the file name
        // "real" is kept from its path.
        QTest::newRow("TryExec wins") << QByteArray("[Desktop Entry]\nName=A\nTryExec=/opt/a/real\nExec=launcher --go\n")
                                      << u"A"_s << QString() << QString() << u"real"_s;
        // CRLF endings are accepted, spaces around "=" and at the end of a value are trimmed, and
        // a commented-out Name has no effect.
        QTest::newRow("comments, blanks, CRLF, spaces around =")
            << QByteArray("# head\r\n\r\n[Desktop Entry]\r\nName = Spaced \r\n# Name=Not\r\nExec = spaced\r\n")
            << u"Spaced"_s << QString() << QString() << u"spaced"_s;
        QTest::newRow("other groups ignored")
            << QByteArray("[Desktop Action new]\nName=New Window\nExec=other\n[Desktop Entry]\nName=Main\nExec=main\n"
                          "[Desktop Action x]\nIcon=no\n")
            << u"Main"_s << QString() << QString() << u"main"_s;
        QTest::newRow("escapes") << QByteArray("[Desktop Entry]\nName=Tab\\tand\\sspace\\\\\nExec=x\n")
                                 << u"Tab\tand space\\"_s << QString() << QString() << u"x"_s;
        // The env launcher and its NAME=value settings are skipped, so the program is the path
        // that follows them.
        QTest::newRow("env prefix") << QByteArray("[Desktop Entry]\nName=E\nExec=env GDK_BACKEND=x11 LANG=C /opt/e/e-bin %f\n")
                                    << u"E"_s << QString() << QString() << u"e-bin"_s;
        // Quotes keep the space inside the program path, so the name is "my app".
        QTest::newRow("quoted program with a space")
            << QByteArray("[Desktop Entry]\nName=Q\nExec=\"/opt/My App/my app\" --flag\n") << u"Q"_s << QString()
            << QString() << u"my app"_s;
        // A line with no "=" is skipped, and parsing goes on.
        QTest::newRow("line without =") << QByteArray("[Desktop Entry]\nbroken line\nName=Ok\nExec=ok\n") << u"Ok"_s
                                        << QString() << QString() << u"ok"_s;
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, name);
        QFETCH(QString, zhCN);
        QFETCH(QString, icon);
        QFETCH(QString, executable);
        const auto entry = DesktopEntry::parse(text);
        QVERIFY(entry);
        QCOMPARE(entry->name, name);
        QCOMPARE(entry->localizedNames.value(u"zh_CN"_s), zhCN);
        QCOMPARE(entry->icon, icon);
        QCOMPARE(entry->executableName(), executable);
    }

    // parse returns nothing when the [Desktop Entry] group is missing, even if loose keys or other
    // groups are present.
    void withoutTheGroup()
    {
        QVERIFY(!DesktopEntry::parse("Name=Loose\nExec=loose\n"));
        QVERIFY(!DesktopEntry::parse("[Desktop Action a]\nName=A\n"));
    }

    void execArguments_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("field codes alone go") << u"app %U --new %F"_s << QStringList { u"app"_s, u"--new"_s };
        QTest::newRow("embedded codes expand to nothing") << u"app --icon=%i --name=%c"_s
                                                          << QStringList { u"app"_s, u"--icon="_s, u"--name="_s };
        QTest::newRow("percent sign") << u"app 100%%"_s << QStringList { u"app"_s, u"100%"_s };
        QTest::newRow("quotes and escapes") << u"\"/opt/a b/c\" \"say \\\"hi\\\" \\\\ \\$HOME\""_s
                                            << QStringList { u"/opt/a b/c"_s, u"say \"hi\" \\ $HOME"_s };
        QTest::newRow("empty quoted argument") << u"app \"\""_s << QStringList { u"app"_s, QString() };
        QTest::newRow("runs of blanks") << u"  app \t x  "_s << QStringList { u"app"_s, u"x"_s };
        QTest::newRow("unclosed quote") << u"app \"open"_s << QStringList {};
    }

    void execArguments()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, arguments);
        QCOMPARE(DesktopEntry::execArguments(exec), arguments);
    }

    void lists()
    {
        // An escaped ";" stays inside its item and \s becomes a space. A trailing ";" adds no
        // empty item, and an empty string gives no items at all.
        QCOMPARE(DesktopEntry::splitList(u"a;b\\;c;d\\sx;"_s), (QStringList { u"a"_s, u"b;c"_s, u"d x"_s }));
        QCOMPARE(DesktopEntry::splitList(u"only"_s), QStringList { u"only"_s });
        QCOMPARE(DesktopEntry::splitList(u""_s), QStringList {});
    }

    // This test's own process, matched to an entry of a fixture applications folder.
    void providerFindsThisProcess()
    {
        TestSupport::TempHome home;
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        const QString program = QFileInfo(self).fileName();
        const QString share = home.path() + u"/share"_s;
        // The entry sits in a subfolder, and the expected desktopId joins the subfolder name to
        // the file name with a hyphen.
        TestSupport::writeFile(share + u"/applications/palvex/test-self.desktop"_s,
            (u"[Desktop Entry]\nType=Application\nName=Self Test\nName[zh_CN]=自测\nIcon=self-icon\nExec="_s + program
                + u" %F\n"_s)
                .toUtf8());
        // Hidden entries and links are no applications.
        TestSupport::writeFile(share + u"/applications/hidden.desktop"_s,
            (u"[Desktop Entry]\nType=Application\nHidden=true\nName=Hidden\nExec="_s + program + u"\n"_s).toUtf8());
        TestSupport::writeFile(share + u"/applications/link.desktop"_s,
            (u"[Desktop Entry]\nType=Link\nName=Link\nExec="_s + program + u"\n"_s).toUtf8());
        // XDG_DATA_HOME points at an empty folder, so entries come only from the fixture named in
        // XDG_DATA_DIRS.
        ScopedEnv dataHome("XDG_DATA_HOME", (home.path() + u"/empty"_s).toUtf8());
        ScopedEnv dataDirs("XDG_DATA_DIRS", share.toUtf8());

        LinuxRunningApps provider;
        const RunningAppList apps = provider.runningApps();
        // Other copies of this test program may run at once (from other build trees too): ours is
        // the one at this path.
        const auto found = std::find_if(apps->begin(), apps->end(), [&](const RunningApp &app) {
            return app.desktopId == u"palvex-test-self.desktop"_s && app.executablePath == self;
        });
        QVERIFY(found != apps->end());
        QCOMPARE(found->executablePath, self);
        QCOMPARE(found->executableName, program);
        QCOMPARE(found->name, u"Self Test"_s);
        QCOMPARE(found->localizedNames.value(u"zh_CN"_s), u"自测"_s);
        QCOMPARE(found->icon, u"self-icon"_s);
        QCOMPARE(found->installDirectory, QFileInfo(self).path());
        for (const RunningApp &app : *apps)
            QVERIFY(app.desktopId != u"hidden.desktop"_s && app.desktopId != u"link.desktop"_s);

        // One scan serves the calls that follow it closely.
        QCOMPARE(provider.runningApps().get(), apps.get());
        // A zero cache lifetime makes every call scan again, so two calls return different lists.
        LinuxRunningApps fresh({}, std::chrono::milliseconds(0));
        QVERIFY(fresh.runningApps().get() != fresh.runningApps().get());
    }

    // A process that is ending has lost its program link but keeps its name: it does not take the
    // application's record from a live process of it that comes after it.
    void endingProcessGivesWayToALiveOne()
    {
        TestSupport::TempHome home;
        const QString proc = home.path() + u"/proc"_s;
        const QString program = home.path() + u"/opt/viewer/viewer"_s;
        TestSupport::writeFile(program, "");
        // Both processes share one comm name, but only pid 200 has an exe link. The single result
        // carries that program's path, with its folder as the install directory.
        TestSupport::writeFile(proc + u"/100/comm"_s, "viewer\n"); // ending: no exe link
        TestSupport::writeFile(proc + u"/200/comm"_s, "viewer\n");
        QVERIFY(QFile::link(program, proc + u"/200/exe"_s));
        const QString applications = home.path() + u"/applications"_s;
        TestSupport::writeFile(applications + u"/viewer.desktop"_s,
            "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n");

        // The provider reads this proc root and applications folder instead of the system ones,
        // with no caching.
        LinuxRunningApps provider({ proc, { applications } }, std::chrono::milliseconds(0));
        const RunningAppList apps = provider.runningApps();
        QCOMPARE(apps->size(), 1);
        QCOMPARE(apps->first().desktopId, u"viewer.desktop"_s);
        QCOMPARE(apps->first().executablePath, program);
        QCOMPARE(apps->first().installDirectory, home.path() + u"/opt/viewer"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"

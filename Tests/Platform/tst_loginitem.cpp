// The login item as this user's autostart entry, on real files in a throw-away home.
#include "Platform/AppPaths.h"
#include "Platform/DesktopEntry.h"
#include "Platform/LoginItem.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

class TestLoginItem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The autostart directory comes from the environment as configHome()/autostart, and the entry
    // is Palvex.desktop inside it. Neither the constructor nor status creates the directory.
    void roundTripInTheAutostartFolder()
    {
        TestSupport::TempHome home;
        const QString directory = AppPaths::fromEnvironment().autostartDirectory;
        QCOMPARE(directory, home.configHome() + u"/autostart"_s);
        AutostartLoginItem item(directory, u"/opt/palvex/bin/Palvex"_s);
        QCOMPARE(item.filePath(), directory + u"/Palvex.desktop"_s);
        QCOMPARE(item.status(), LoginItemService::Status::notRegistered);
        QVERIFY(!QDir(directory).exists()); // nothing is made before it is asked for

        // registerItem returns std::nullopt on success and an error text otherwise. It creates the
        // missing directory and writes an entry that status then reads as enabled.
        QCOMPARE(item.registerItem(), std::nullopt);
        QCOMPARE(item.status(), LoginItemService::Status::enabled);
        QFile file(item.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Parsing the written file back checks that Exec splits into exactly the program path, as
        // a single argument.
        const std::optional<DesktopEntry> entry = DesktopEntry::parse(file.readAll());
        QVERIFY(entry);
        QCOMPARE(entry->type, u"Application"_s);
        QCOMPARE(entry->name, u"Palvex"_s);
        QCOMPARE(DesktopEntry::execArguments(entry->exec), QStringList { u"/opt/palvex/bin/Palvex"_s });
        file.close();

        // Registering again rewrites the same entry; removing it twice is no error.
        QCOMPARE(item.registerItem(), std::nullopt);
        // unregisterItem deletes the file, and a second call on the absent file still returns
        // std::nullopt.
        QCOMPARE(item.unregisterItem(), std::nullopt);
        QVERIFY(!QFileInfo::exists(item.filePath()));
        QCOMPARE(item.status(), LoginItemService::Status::notRegistered);
        QCOMPARE(item.unregisterItem(), std::nullopt);
    }

    // Each path must come through entryText's quoting and execArguments' splitting unchanged as
    // one argument, whatever spaces, quotes, dollar signs, backslashes, percent signs or non-ASCII
    // letters it holds.
    void execSurvivesAwkwardPaths_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << u"/usr/bin/palvex"_s;
        QTest::newRow("space") << u"/home/a b/Palvex"_s;
        QTest::newRow("quote and dollar") << u"/tmp/it's \"$HOME\"/Palvex"_s;
        QTest::newRow("backslash") << u"/tmp/back\\slash/Palvex"_s;
        QTest::newRow("percent") << u"/tmp/100%/Palvex"_s;
        QTest::newRow("han") << u"/home/用户/Palvex"_s;
    }
    void execSurvivesAwkwardPaths()
    {
        QFETCH(QString, program);
        const std::optional<DesktopEntry> entry = DesktopEntry::parse(AutostartLoginItem::entryText(program));
        QVERIFY(entry);
        QCOMPARE(DesktopEntry::execArguments(entry->exec), QStringList { program });
    }

    // status is enabled only for a parsable entry that is not marked Hidden=true; text without the
    // [Desktop Entry] group counts as off.
    void hiddenOrBrokenEntriesAreOff_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ours") << AutostartLoginItem::entryText(u"/usr/bin/palvex"_s) << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nType=Application\nExec=palvex\nHidden=true\n") << false;
        QTest::newRow("hidden false") << QByteArray("[Desktop Entry]\nType=Application\nExec=palvex\nHidden=false\n") << true;
        QTest::newRow("no group") << QByteArray("Exec=palvex\n") << false;
    }
    void hiddenOrBrokenEntriesAreOff()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, enabled);
        TestSupport::TempHome home;
        AutostartLoginItem item(home.configHome() + u"/autostart"_s, u"/usr/bin/palvex"_s);
        // The folder is made by hand because the entry is written directly rather than through
        // registerItem.
        QVERIFY(QDir().mkpath(home.configHome() + u"/autostart"_s));
        QFile file(item.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QCOMPARE(item.status() == LoginItemService::Status::enabled, enabled);
    }

    void failuresReportTheFilesError()
    {
        TestSupport::TempHome home;
        // The autostart folder's place is taken by a file: neither the folder nor the entry can be made.
        QVERIFY(QDir().mkpath(home.configHome()));
        QFile blocker(home.configHome() + u"/autostart"_s);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AutostartLoginItem item(blocker.fileName(), u"/usr/bin/palvex"_s);
        // The failure comes back as a non-empty message rather than an exception, and no entry is
        // left that status could see.
        const std::optional<QString> error = item.registerItem();
        QVERIFY(error);
        QVERIFY(!error->isEmpty());
        QCOMPARE(item.status(), LoginItemService::Status::notRegistered);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"

// The interface language: the stored choice, the system's order, applying a change and the relaunch.
#include "shell/AppLanguage.h"
#include "shell/LocalizationSetup.h"
#include "shell/Relauncher.h"

#include "Platform/Defaults.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Starts nothing: it counts calls and reports failure, which lets applyStoresRelaunchesAndQuits
// check that quitting still happens.
class RecordingRelauncher : public Relauncher {
public:
    RecordingRelauncher() : Relauncher(1, u"/nonexistent"_s) {}
    bool relaunchAfterExit() override
    {
        ++calls;
        return false; // a failed start must not keep the application from quitting
    }
    int calls = 0;
};

} // namespace

class TestAppLanguage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // stored is the raw data under the storage key, a JSON array of language tags, and its first
    // tag decides. English tags give english, and any other tag, French included, gives chinese.
    // An empty array, a non-array, a non-string entry or undecodable data falls back to system.
    void current_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("stored");
        QTest::addColumn<AppLanguage>("expected");
        QTest::newRow("absent") << std::optional<QByteArray>() << AppLanguage::system;
        QTest::newRow("empty") << std::optional<QByteArray>("[]") << AppLanguage::system;
        QTest::newRow("British English") << std::optional<QByteArray>("[\"en-GB\",\"zh-Hans\"]") << AppLanguage::english;
        QTest::newRow("traditional Chinese") << std::optional<QByteArray>("[\"zh-Hant\"]") << AppLanguage::chinese;
        QTest::newRow("French") << std::optional<QByteArray>("[\"fr\"]") << AppLanguage::chinese;
        QTest::newRow("not an array") << std::optional<QByteArray>("\"en\"") << AppLanguage::system;
        QTest::newRow("not all strings") << std::optional<QByteArray>("[\"en\", 1]") << AppLanguage::system;
        QTest::newRow("undecodable") << std::optional<QByteArray>("[\"en\"") << AppLanguage::system;
    }
    void current()
    {
        QFETCH(std::optional<QByteArray>, stored);
        QFETCH(AppLanguage, expected);
        auto defaults = Defaults::inMemory();
        if (stored)
            defaults->setData(AppLanguages::storageKey, *stored);
        QCOMPARE(AppLanguages::current(*defaults), expected);
    }

    void currentIgnoresAStringValue()
    {
        // Only the data form holds a language order; a string under the key is something else.
        auto defaults = Defaults::inMemory();
        defaults->setString(AppLanguages::storageKey, u"[\"en\"]"_s);
        QCOMPARE(AppLanguages::current(*defaults), AppLanguage::system);
    }

    // A non-empty stored order decides by its first entry, with anything not English counted as
    // Chinese. Otherwise the first English or Chinese entry of the system order decides, with C
    // and POSIX counted as English. When no entry decides or the list is empty, the answer is
    // English.
    void resolveEnglish_data()
    {
        QTest::addColumn<std::optional<QStringList>>("stored");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<bool>("english");
        const std::optional<QStringList> none;
        QTest::newRow("system English") << none << QStringList{u"en-US"_s} << true;
        QTest::newRow("system Chinese") << none << QStringList{u"zh-CN"_s, u"en-US"_s} << false;
        QTest::newRow("first deciding entry") << none << QStringList{u"de-DE"_s, u"en-GB"_s} << true;
        QTest::newRow("none decides") << none << QStringList{u"de-DE"_s, u"fr"_s} << true;
        QTest::newRow("empty system") << none << QStringList{} << true;
        QTest::newRow("C locale") << none << QStringList{u"C.UTF-8"_s, u"zh_CN.UTF-8"_s} << true;
        QTest::newRow("POSIX") << none << QStringList{u"POSIX"_s} << true;
        QTest::newRow("stored English wins") << std::optional<QStringList>(QStringList{u"en"_s}) << QStringList{u"zh-CN"_s} << true;
        QTest::newRow("stored Chinese wins") << std::optional<QStringList>(QStringList{u"zh-Hans"_s}) << QStringList{u"en-US"_s}
                                            << false;
        QTest::newRow("stored other is Chinese") << std::optional<QStringList>(QStringList{u"fr"_s}) << QStringList{u"en-US"_s}
                                                << false;
        QTest::newRow("stored empty follows system") << std::optional<QStringList>(QStringList{})
                                                    << QStringList{u"en-US"_s} << true;
    }
    void resolveEnglish()
    {
        QFETCH(std::optional<QStringList>, stored);
        QFETCH(QStringList, system);
        QFETCH(bool, english);
        QCOMPARE(AppLanguages::resolveEnglish(stored, system), english);
    }

    // The real system order, read from the environment by a fresh process.
    void environmentDecides_data()
    {
        // LC_ALL and LC_MESSAGES are removed, so only LANGUAGE and LANG vary. A LANGUAGE list is
        // read in order and overrides LANG when one of its entries decides ("de:fr" doesn't, so
        // LANG zh_CN gives chinese). A stored order overrides both.
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("answer");
        QTest::newRow("LANG English") << QByteArray() << QByteArray("en_US.UTF-8") << QByteArray() << u"english"_s;
        QTest::newRow("LANG en_GB") << QByteArray() << QByteArray("en_GB.UTF-8") << QByteArray() << u"english"_s;
        QTest::newRow("LANG Chinese") << QByteArray() << QByteArray("zh_CN.UTF-8") << QByteArray() << u"chinese"_s;
        QTest::newRow("LANG Taiwan") << QByteArray() << QByteArray("zh_TW.UTF-8") << QByteArray() << u"chinese"_s;
        QTest::newRow("LANG German") << QByteArray() << QByteArray("de_DE.UTF-8") << QByteArray() << u"english"_s;
        QTest::newRow("LANG C") << QByteArray() << QByteArray("C.UTF-8") << QByteArray() << u"english"_s;
        QTest::newRow("LANGUAGE order") << QByteArray("fr:en_GB") << QByteArray("de_DE.UTF-8") << QByteArray()
                                        << u"english"_s;
        QTest::newRow("LANGUAGE de:en") << QByteArray("de:en") << QByteArray("zh_CN.UTF-8") << QByteArray()
                                        << u"english"_s;
        QTest::newRow("LANGUAGE Chinese first") << QByteArray("zh_CN:en") << QByteArray("en_US.UTF-8")
                                                << QByteArray() << u"chinese"_s;
        QTest::newRow("LANGUAGE undecided, LANG Chinese") << QByteArray("de:fr") << QByteArray("zh_CN.UTF-8")
                                                          << QByteArray() << u"chinese"_s;
        QTest::newRow("stored over LANG") << QByteArray() << QByteArray("en_US.UTF-8") << QByteArray("[\"zh-Hans\"]")
                                          << u"chinese"_s;
        QTest::newRow("stored English over LANG") << QByteArray() << QByteArray("zh_CN.UTF-8") << QByteArray("[\"en\"]")
                                                  << u"english"_s;
    }
    void environmentDecides()
    {
        QFETCH(QByteArray, language);
        QFETCH(QByteArray, lang);
        QFETCH(QByteArray, stored);
        QFETCH(QString, answer);
        // The child is this same test binary. The environment variable set below sends it into the
        // mode in main that prints its language, with "-" meaning nothing stored.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"LC_ALL"_s);
        env.remove(u"LC_MESSAGES"_s);
        env.remove(u"LANGUAGE"_s);
        if (!language.isEmpty())
            env.insert(u"LANGUAGE"_s, QString::fromUtf8(language));
        env.insert(u"LANG"_s, QString::fromUtf8(lang));
        env.insert(u"PALVEX_TST_PRINT_LANGUAGE"_s, QString::fromUtf8(stored.isEmpty() ? "-" : stored));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        // The answer is read from the child's standard output, trimmed of the newline that printf
        // adds.
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), answer);
    }

    void applyStoresRelaunchesAndQuits_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<std::optional<QByteArray>>("stored");
        QTest::newRow("chinese") << AppLanguage::chinese << std::optional<QByteArray>("[\"zh-Hans\"]");
        QTest::newRow("english") << AppLanguage::english << std::optional<QByteArray>("[\"en\"]");
        QTest::newRow("system") << AppLanguage::system << std::optional<QByteArray>();
    }
    // Every row starts from a stored French order, so a change is visible. english and chinese
    // each write their own one-tag order, system removes the key, and each row applies with
    // exactly one relaunch and one quit.
    void applyStoresRelaunchesAndQuits()
    {
        QFETCH(AppLanguage, language);
        QFETCH(std::optional<QByteArray>, stored);
        auto defaults = Defaults::inMemory();
        defaults->setData(AppLanguages::storageKey, "[\"fr\"]");
        RecordingRelauncher relauncher;
        int quits = 0;
        AppLanguages::apply(language, *defaults, relauncher, [&] { ++quits; });
        QCOMPARE(defaults->data(AppLanguages::storageKey), stored);
        QCOMPARE(AppLanguages::current(*defaults), language);
        QCOMPARE(relauncher.calls, 1);
        QCOMPARE(quits, 1);
    }

    // The program starts only after the old process ended, however long that takes.
    void relaunchWaitsForTheOldProcess()
    {
        // The old process is a one-second sleep. The relauncher is given its pid and the marker
        // script as the program to start.
        QTemporaryDir dir;
        QProcess old;
        old.start(u"sleep"_s, {u"1"_s});
        QVERIFY(old.waitForStarted());
        const qint64 pid = old.processId();
        const QString marker = dir.filePath(u"marker.sh"_s);
        const QString out = dir.filePath(u"out"_s);
        // Ended: no entry, or a zombie its parent (this test) has not reaped yet.
        TestSupport::writeFile(marker, u"#!/bin/sh\nstate=$(sed 's/.*) //' /proc/%1/stat 2>/dev/null | cut -c1)\n"
                                       u"if [ -n \"$state\" ] && [ \"$state\" != Z ]; then echo alive; else echo gone; fi > '%2'\n"_s
                                           .arg(pid)
                                           .arg(out)
                                           .toUtf8());
        QVERIFY(QFile::setPermissions(marker, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The marker reads the state letter that follows the closing parenthesis in
        // /proc/<pid>/stat and writes alive or gone. "gone" shows it started only after the sleep
        // had ended.
        Relauncher relauncher(pid, marker);
        QVERIFY(relauncher.relaunchAfterExit());
        // Waiting here also reaps the sleep, so its entry doesn't stay behind as a zombie for
        // long.
        QVERIFY(old.waitForFinished(30000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out) && QFileInfo(out).size() > 0, 30000);
        QCOMPARE(TestSupport::readFile(out).trimmed(), QByteArray("gone"));
    }

    void relaunchPassesThePathVerbatim()
    {
        // A program path holding shell syntax is only ever a path: the file of that exact name runs.
        QTemporaryDir dir;
        const QString out = dir.filePath(u"ran"_s);
        // The name holds single and double quotes, a semicolon, $( ) and backticks. A shell
        // reading it would split or substitute, so the output file appears only if that exact path
        // is executed.
        const QString program = dir.filePath(u"it's \"odd\"; $(x) `y`.sh"_s);
        TestSupport::writeFile(program, u"#!/bin/sh\necho ok > '%1'\n"_s.arg(out).toUtf8());
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The pid is above the largest pid Linux can assign, so there is no process to wait for;
        // the third argument is a 100 ms duration.
        Relauncher relauncher(999999999, program, std::chrono::milliseconds(100));
        QVERIFY(relauncher.relaunchAfterExit());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out) && QFileInfo(out).size() > 0, 30000);
        QCOMPARE(TestSupport::readFile(out).trimmed(), QByteArray("ok"));
    }
};

// Child mode is handled before QTest runs, so the child prints one word and exits. Its localizer
// is built from in-memory defaults that hold only the stored order.
int main(int argc, char **argv)
{
    // Child mode of environmentDecides: print the language this process would run in.
    if (const char *stored = std::getenv("PALVEX_TST_PRINT_LANGUAGE")) {
        QCoreApplication app(argc, argv);
        auto defaults = Defaults::inMemory();
        if (std::strcmp(stored, "-") != 0)
            defaults->setData(AppLanguages::storageKey, QByteArray(stored));
        const auto localizer = LocalizationSetup::makeLocalizer(*defaults, u"/nonexistent"_s, u"/opt/palvex"_s);
        // One word on one line, which the parent compares after trimming.
        std::printf("%s\n", localizer->isEnglish() ? "english" : "chinese");
        return 0;
    }
    // The tests need a QCoreApplication, since environmentDecides starts its child from
    // applicationFilePath.
    QCoreApplication app(argc, argv);
    TestAppLanguage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_applanguage.moc"

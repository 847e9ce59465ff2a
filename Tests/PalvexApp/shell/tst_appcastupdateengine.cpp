// The update engine end to end against a loopback HTTP server: a feed and an archive built by the
// test, the session's calls to the driver in order, the download checked against the feed's digest,
// the archive listed before it is unpacked, and the staged bundle handed to the installer.
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include "shell/AppcastUpdateEngine.h"

#include "Platform/Defaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Answers as the test says and records every call as one line.
class ScriptedDriver final : public UpdateUserDriver {
public:
    // Answer passed to the found reply. When reset, the reply is never called, which
    // sessionsWithoutAnInstall expects to end the session.
    std::optional<UpdateChoice> onFound = UpdateChoice::install; // none: dropped unanswered
    std::optional<UpdateChoice> onReady = UpdateChoice::install;
    // When true, updateFound stores the reply in held instead of answering, which leaves the offer
    // open until the test calls held itself.
    bool holdFound = false; // keep the reply in `held`
    UpdateReply<UpdateChoice> held;
    QStringList calls;
    // Sum of every chunk length reported by downloadReceived. Chunks are summed rather than logged
    // because their count depends on how the transfer is split.
    quint64 received = 0;
    bool finished = false;

    void permissionRequested(UpdateReply<bool> reply) override
    {
        calls << u"permission"_s;
        reply(true);
    }
    void userCheckStarted(UpdateCancel) override { calls << u"checking"_s; }
    // Logs the short version and whether the item arrives already downloaded, e.g. "found 1.2 new"
    // for a feed with build 2.
    void updateFound(const UpdateFeedItem &item, UpdateSessionState state, UpdateReply<UpdateChoice> reply) override
    {
        calls << u"found %1 %2"_s.arg(item.shortVersion, state.stage == UpdateStage::downloaded ? u"downloaded"_s : u"new"_s);
        if (holdFound)
            held = reply;
        else if (onFound)
            reply(*onFound);
    }
    void releaseNotesLoaded(const QByteArray &data) override { calls << u"notes "_s + QString::fromUtf8(data); }
    void releaseNotesFailed(const QString &) override { calls << u"notes failed"_s; }
    // Both end-of-check callbacks acknowledge at once, so the engine can go on to finish the
    // session.
    void noUpdateFound(const QString &, UpdateSignal acknowledge) override
    {
        calls << u"up to date"_s;
        acknowledge(true);
    }
    void updaterFailed(const QString &error, UpdateSignal acknowledge) override
    {
        calls << u"failed: "_s + error;
        acknowledge(true);
    }
    void downloadStarted(UpdateCancel) override { calls << u"download"_s; }
    void downloadLengthKnown(quint64 expected) override { calls << u"length %1"_s.arg(expected); }
    void downloadReceived(quint64 length) override { received += length; }
    void extractionStarted() override { calls << u"extracting"_s; }
    // The fraction is formatted with arg, so a complete extraction of 1.0 appears as "extracted
    // 1".
    void extractionProgressed(double fraction) override { calls << u"extracted %1"_s.arg(fraction); }
    void readyToInstall(UpdateReply<UpdateChoice> reply) override
    {
        calls << u"ready"_s;
        if (onReady)
            reply(*onReady);
    }
    // installing and installed are only logged; the callbacks they receive are never called.
    void installing(bool, std::function<void()>) override { calls << u"installing"_s; }
    void installed(bool, UpdateSignal) override { calls << u"installed"_s; }
    void bringToFront() override { }
    void sessionFinished() override
    {
        calls << u"over"_s;
        finished = true;
    }
};

// checkLocation returns location, a default ServiceResult that a test replaces with an error.
// install records each staged path and relaunch flag and succeeds without touching the files.
class RecordingInstaller final : public UpdateInstaller {
public:
    ServiceResult<> location;
    QStringList staged;
    ServiceResult<> checkLocation() const override { return location; }
    QList<bool> relaunches;
    QCoro::Task<ServiceResult<>> install(QString stagedBundle, qint64, bool relaunch) override
    {
        staged << stagedBundle;
        relaunches << relaunch;
        co_return ServiceResult<> {};
    }
};

// Lowercase hex of the SHA-256, 64 characters, in the form the feed's digest element carries.
QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

} // namespace

class AppcastUpdateEngineTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Archive built once in initTestCase and shared by the tests that need a valid bundle.
    QByteArray m_archive;

    // A bundle archive; `extra` runs in its directory before it is packed (to add odd members).
    QByteArray makeArchive(const QString &name, const QString &extra = {})
    {
        // Each name gets its own directory under m_dir, so names must differ between archives.
        const QString root = m_dir.filePath(name);
        TestSupport::writeFile(root + u"/bin/Palvex"_s, "#!/bin/sh\necho new\n");
        TestSupport::writeFile(root + u"/Resources/palvex"_s, "#!/bin/sh\nexit 0\n");
        for (const QString &f : QStringList { root + u"/bin/Palvex"_s, root + u"/Resources/palvex"_s })
            QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!extra.isEmpty())
            QProcess::execute(u"/bin/sh"_s, { u"-c"_s, u"cd '"_s + root + u"' && "_s + extra });
        const QString archive = root + u".tar.gz"_s;
        // tar packs only bin and Resources relative to root, so every member path is relative; the
        // function returns the bytes of root.tar.gz.
        QProcess::execute(u"/usr/bin/tar"_s, { u"-czf"_s, archive, u"-C"_s, root, u"bin"_s, u"Resources"_s });
        return TestSupport::readFile(archive);
    }

    // Builds a single-item RSS feed: build b, short version "1." plus b (build 2 gives 1.2), the
    // given digest, an optional notes link on the same loopback port, and an enclosure named after
    // the build with the given length. The enclosure path does not end in .xml, so the handlers
    // serve the archive for it.
    static QByteArray feedFor(quint16 port, const QByteArray &digest, qint64 length, int build = 2,
        const QByteArray &notes = {})
    {
        const QByteArray b = QByteArray::number(build);
        const QByteArray link = notes.isEmpty() ? QByteArray()
                                                : "<palvex:releaseNotesLink>http://127.0.0.1:" + QByteArray::number(port) + notes
                + "</palvex:releaseNotesLink>";
        return "<rss version=\"2.0\" xmlns:palvex=\"urn:palvex:update\"><channel><item><title>Palvex</title>"
               "<palvex:build>" + b + "</palvex:build><palvex:shortVersion>1." + b + "</palvex:shortVersion>"
               "<palvex:sha256>" + digest + "</palvex:sha256>" + link + "<enclosure url=\"http://127.0.0.1:" + QByteArray::number(port) + "/Palvex-" + b + ".tar.gz\" length=\""
            + QByteArray::number(length) + "\"/></item></channel></rss>";
    }

    // One engine under test with its own loopback server, in-memory defaults, installer and
    // driver. The defaults outlive each engine, so calling start again keeps stored keys such as
    // the skipped and installed builds.
    struct Run {
        ScriptedHttpServer server;
        std::unique_ptr<Defaults> defaults = Defaults::inMemory();
        RecordingInstaller installer;
        ScriptedDriver driver;
        std::unique_ptr<AppcastUpdateEngine> engine;
        QString cache;

        Run(const QString &cacheDir, const QByteArray &feed, const QByteArray &archive)
            : cache(cacheDir)
        {
            // A handler built from fixed bytes. The tests replace it because their feed must carry
            // server.port(), which is known only once the server exists.
            server.setHandler([feed, archive](const RecordedRequest &request) {
                ScriptedReply reply;
                reply.headers = { { "Content-Type", "application/octet-stream" } };
                reply.body = request.target.endsWith(".xml") ? feed : archive;
                return reply;
            });
        }
        // Builds a fresh engine pointed at the loopback feed, with running as the current build.
        // start can log calls itself (the second start in foundDownloadedUnpackedInstalled logs
        // "installed"), so tests clear calls around it.
        void start(qint64 running = 1)
        {
            AppcastUpdateEngine::Settings settings;
            settings.feed = u"http://127.0.0.1:%1/appcast.xml"_s.arg(server.port());
            settings.runningBuild = running;
            settings.cacheDirectory = cache;
            engine = std::make_unique<AppcastUpdateEngine>(settings, *defaults, installer);
            QVERIFY(engine->start(driver));
        }
        // Clears finished first so an earlier session's end doesn't count, then waits up to 30 s
        // for sessionFinished. Success also needs the engine to report no session in progress.
        bool runSession(bool user = true)
        {
            driver.finished = false;
            user ? engine->checkForUpdates() : engine->checkInBackground();
            return QTest::qWaitFor([this] { return driver.finished; }, 30000) && !engine->sessionInProgress();
        }
    };

private Q_SLOTS:
    void initTestCase() { m_archive = makeArchive(u"bundle"_s); }

    // The full path from offer to install: the calls come in exactly this order, every byte is
    // counted, the staged bundle keeps its content and exec bit, and build 2 is recorded as
    // installed.
    void foundDownloadedUnpackedInstalled()
    {
        Run run(m_dir.filePath(u"cache-ok"_s), {}, m_archive);
        run.server.setHandler([&](const RecordedRequest &request) {
            ScriptedReply reply;
            reply.headers = { { "Content-Type", "application/octet-stream" } };
            reply.body = request.target.endsWith(".xml") ? feedFor(run.server.port(), sha256(m_archive), m_archive.size())
                                                         : m_archive;
            return reply;
        });
        run.start();
        QVERIFY(run.runSession());
        QCOMPARE(run.driver.calls,
            (QStringList { u"permission"_s, u"checking"_s, u"found 1.2 new"_s, u"download"_s,
                u"length %1"_s.arg(m_archive.size()), u"extracting"_s, u"extracted 1"_s, u"ready"_s, u"installing"_s,
                u"over"_s }));
        QCOMPARE(run.driver.received, quint64(m_archive.size()));
        QCOMPARE(run.installer.staged.size(), 1);
        const QString staged = run.installer.staged.first();
        QCOMPARE(TestSupport::readFile(staged + u"/bin/Palvex"_s), QByteArray("#!/bin/sh\necho new\n"));
        QVERIFY(QFileInfo(staged + u"/bin/Palvex"_s).isExecutable());
        // The recorded build stays until an engine runs as that build. That engine then reports
        // "installed" once and removes the key.
        QCOMPARE(run.defaults->integer(AppcastUpdateEngine::installedBuildKey), 2);
        QVERIFY(run.engine->lastCheck());

        // The next start as build 2 reports the installed update once.
        run.driver.calls.clear();
        run.start(2);
        QCOMPARE(run.driver.calls, QStringList { u"installed"_s });
        QVERIFY(!run.defaults->contains(AppcastUpdateEngine::installedBuildKey));
    }

    // 64 "a" characters have the form of a digest but don't match the archive. The failure is
    // reported before extraction, and the cache directory is left with no entries.
    void digestMismatchRemovesTheArchive()
    {
        Run run(m_dir.filePath(u"cache-bad"_s), {}, m_archive);
        run.server.setHandler([&](const RecordedRequest &request) {
            ScriptedReply reply;
            reply.body = request.target.endsWith(".xml") ? feedFor(run.server.port(), QByteArray(64, 'a'), m_archive.size())
                                                         : m_archive;
            return reply;
        });
        run.start();
        QVERIFY(run.runSession());
        QVERIFY(run.driver.calls.contains(u"failed: 更新文件校验失败"_s));
        QVERIFY(!run.driver.calls.contains(u"extracting"_s));
        QVERIFY(run.installer.staged.isEmpty());
        QCOMPARE(QDir(run.cache).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // Each row adds a member that tar packs but the engine must refuse: a symlink pointing outside
    // the bundle, or a named pipe.
    void refusedMembers_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::newRow("a symlink") << u"ln -s /etc/passwd bin/link"_s;
        QTest::newRow("a fifo") << u"mkfifo bin/pipe"_s;
    }
    void refusedMembers()
    {
        QFETCH(QString, extra);
        // The data tag with its spaces turned into hyphens names both the archive directory and
        // the cache, e.g. "a symlink" becomes "a-symlink", which keeps the rows apart.
        const QByteArray archive = makeArchive(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'), extra);
        Run run(m_dir.filePath(u"cache-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')), {}, archive);
        run.server.setHandler([&](const RecordedRequest &request) {
            ScriptedReply reply;
            reply.body = request.target.endsWith(".xml") ? feedFor(run.server.port(), sha256(archive), archive.size()) : archive;
            return reply;
        });
        run.start();
        QVERIFY(run.runSession());
        // The archive matches its digest, so the refusal comes from its content.
        QVERIFY(run.driver.calls.contains(u"failed: 更新文件内容无效"_s));
        QVERIFY(run.installer.staged.isEmpty());
        QVERIFY(!QFile::exists(run.cache + u"/staged-2"_s)); // nothing unpacked
    }

    // names and types are parallel newline-ended lists; the first character of each type line is
    // the member kind ("d" directory, "-" file, "l" symlink, "h" hard link, "c" device). Only
    // relative files and directories pass, and a leading "./" is allowed. Any ".." part, absolute
    // path or backslash escape is refused, as are lists of different lengths and an empty listing.
    void listings_data()
    {
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("types");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << u"bin/\nbin/Palvex\n"_s << u"drwx\n-rwx\n"_s << true;
        QTest::newRow("dot prefix") << u"./bin/Palvex\n"_s << u"-rwx\n"_s << true;
        QTest::newRow("parent part") << u"bin/../../x\n"_s << u"-rw\n"_s << false;
        QTest::newRow("leading parent") << u"../x\n"_s << u"-rw\n"_s << false;
        QTest::newRow("absolute") << u"/etc/x\n"_s << u"-rw\n"_s << false;
        QTest::newRow("symlink") << u"bin/l\n"_s << u"lrwx\n"_s << false;
        QTest::newRow("hard link") << u"bin/h\n"_s << u"hrw\n"_s << false;
        QTest::newRow("device") << u"bin/c\n"_s << u"crw\n"_s << false;
        QTest::newRow("escaped name") << u"bin/a\\nb\n"_s << u"-rw\n"_s << false;
        QTest::newRow("counts differ") << u"a\nb\n"_s << u"-rw\n"_s << false;
        QTest::newRow("empty") << u""_s << u""_s << false;
    }
    void listings()
    {
        QFETCH(QString, names);
        QFETCH(QString, types);
        QFETCH(bool, accepted);
        // Only the truth of checkListing's result is compared.
        QCOMPARE(bool(AppcastUpdateEngine::checkListing(names, types)), accepted);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << u"https://palvex.dev/appcast.xml"_s << true;
        QTest::newRow("http loopback") << u"http://127.0.0.1:8000/a"_s << true;
        QTest::newRow("http ::1") << u"http://[::1]:8000/a"_s << true;
        QTest::newRow("http localhost") << u"http://localhost/a"_s << true;
        QTest::newRow("http elsewhere") << u"http://palvex.dev/a"_s << false;
        QTest::newRow("http private address") << u"http://10.0.0.1/a"_s << false;
        QTest::newRow("ftp") << u"ftp://palvex.dev/a"_s << false;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
    }
    void addresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(AppcastUpdateEngine::isAllowed(QUrl(url)), allowed);
    }

    void sessionsWithoutAnInstall()
    {
        Run run(m_dir.filePath(u"cache-none"_s), {}, m_archive);
        run.server.setHandler([&](const RecordedRequest &request) {
            ScriptedReply reply;
            reply.body = request.target.endsWith(".xml") ? feedFor(run.server.port(), sha256(m_archive), m_archive.size())
                                                         : m_archive;
            return reply;
        });
        // No newer build.
        run.start(2);
        run.driver.calls.clear();
        QVERIFY(run.runSession());
        QCOMPARE(run.driver.calls, (QStringList { u"checking"_s, u"up to date"_s, u"over"_s }));
        // In the background, nothing newer shows nothing.
        run.driver.calls.clear();
        QVERIFY(run.runSession(false));
        QCOMPARE(run.driver.calls, QStringList { u"over"_s });

        // Skipped: not offered again.
        run.start(1);
        run.driver.onFound = UpdateChoice::skip;
        run.driver.calls.clear();
        QVERIFY(run.runSession());
        QCOMPARE(run.driver.calls, (QStringList { u"checking"_s, u"found 1.2 new"_s, u"over"_s }));
        run.driver.calls.clear();
        QVERIFY(run.runSession());
        QCOMPARE(run.driver.calls, (QStringList { u"checking"_s, u"up to date"_s, u"over"_s }));

        // A dropped reply ends the session.
        run.defaults->remove(AppcastUpdateEngine::skippedBuildKey);
        run.driver.onFound.reset();
        run.driver.calls.clear();
        QVERIFY(run.runSession());
        QCOMPARE(run.driver.calls, (QStringList { u"checking"_s, u"found 1.2 new"_s, u"over"_s }));

        // An installation that cannot be updated in place.
        run.driver.onFound = UpdateChoice::install;
        // The location check fails after the offer is accepted but before any download, so no
        // "download" call is logged and nothing is staged.
        run.installer.location = ServiceError { UpdateTexts::wrongLocation };
        run.driver.calls.clear();
        QVERIFY(run.runSession());
        QCOMPARE(run.driver.calls,
            (QStringList { u"checking"_s, u"found 1.2 new"_s, u"failed: 这个安装位置不能自动更新，请下载安装包更新"_s, u"over"_s }));
        QVERIFY(run.installer.staged.isEmpty());
    }

    // With automatic downloads a background find is downloaded and checked first, without a word,
    // then offered as downloaded; a corrupt download stays silent.
    void automaticDownload()
    {
        Run run(m_dir.filePath(u"cache-auto"_s), {}, m_archive);
        QByteArray digest = sha256(m_archive);
        run.server.setHandler([&](const RecordedRequest &request) {
            ScriptedReply reply;
            reply.body = request.target.endsWith(".xml") ? feedFor(run.server.port(), digest, m_archive.size()) : m_archive;
            return reply;
        });
        run.start();
        run.engine->setAutomaticallyDownloads(true);
        run.driver.calls.clear();
        QVERIFY(run.runSession(false));
        QCOMPARE(run.driver.calls, (QStringList { u"found 1.2 downloaded"_s, u"extracting"_s, u"extracted 1"_s, u"ready"_s,
                                       u"installing"_s, u"over"_s }));
        // An install made within the session asks the installer for a relaunch.
        QCOMPARE(run.installer.relaunches, QList<bool> { true });

        // Offered and put off: installed at quit, without a relaunch; then nothing waits any more.
        run.driver.onFound = UpdateChoice::dismiss;
        // The first install recorded build 2; removing the key makes the later check that
        // installAtQuit writes it again meaningful.
        run.defaults->remove(AppcastUpdateEngine::installedBuildKey);
        run.driver.calls.clear();
        QVERIFY(run.runSession(false));
        QCOMPARE(run.driver.calls, (QStringList { u"found 1.2 downloaded"_s, u"over"_s }));
        const ServiceResult<> atQuit = QCoro::waitFor(run.engine->installAtQuit());
        QVERIFY(atQuit);
        QCOMPARE(run.installer.relaunches, (QList<bool> { true, false }));
        QCOMPARE(run.defaults->integer(AppcastUpdateEngine::installedBuildKey), 2);
        // With automatic downloads off and the waiting update already installed, installAtQuit
        // still succeeds but stages nothing more, so the count stays 2.
        run.engine->setAutomaticallyDownloads(false);
        QVERIFY(QCoro::waitFor(run.engine->installAtQuit()));
        QCOMPARE(run.installer.staged.size(), 2);

        // A separate run and cache with 64 "b" characters as the digest; the failed check leaves
        // only "over" in the log.
        Run bad(m_dir.filePath(u"cache-auto-bad"_s), {}, m_archive);
        bad.server.setHandler([&](const RecordedRequest &request) {
            ScriptedReply reply;
            reply.body = request.target.endsWith(".xml") ? feedFor(bad.server.port(), QByteArray(64, 'b'), m_archive.size())
                                                         : m_archive;
            return reply;
        });
        bad.start();
        bad.engine->setAutomaticallyDownloads(true);
        bad.driver.calls.clear();
        QVERIFY(bad.runSession(false));
        QCOMPARE(bad.driver.calls, QStringList { u"over"_s });
    }

    // The notes page reaches the driver while the offer waits; a missing page is reported as failed.
    void releaseNotes()
    {
        Run run(m_dir.filePath(u"cache-notes"_s), {}, m_archive);
        run.server.setHandler([&](const RecordedRequest &request) {
            ScriptedReply reply;
            if (request.target.endsWith(".xml"))
                reply.body = feedFor(run.server.port(), sha256(m_archive), m_archive.size(), 2, "/notes/2.html");
            else if (request.target == "/notes/2.html")
                reply.body = "<p>Fixes</p>";
            else
                reply.status = 404;
            return reply;
        });
        run.start();
        run.driver.holdFound = true;
        run.driver.calls.clear();
        run.engine->checkForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(run.driver.calls.contains(u"notes <p>Fixes</p>"_s), 30000);
        // Answering the held reply ends the session before the call returns, which the next line
        // checks without waiting.
        run.driver.held(UpdateChoice::dismiss);
        QVERIFY(run.driver.finished);
        QCOMPARE(run.driver.calls, (QStringList { u"checking"_s, u"found 1.2 new"_s, u"notes <p>Fixes</p>"_s, u"over"_s }));
    }

    // The feed is plain http to a host that isn't loopback, so the engine refuses it, and the
    // session has ended by the time checkForUpdates returns.
    void unsafeFeedAddress()
    {
        auto defaults = Defaults::inMemory();
        RecordingInstaller installer;
        ScriptedDriver driver;
        AppcastUpdateEngine::Settings settings;
        settings.feed = u"http://palvex.dev/appcast.xml"_s;
        settings.cacheDirectory = m_dir.filePath(u"cache-unsafe"_s);
        AppcastUpdateEngine engine(settings, *defaults, installer);
        QVERIFY(engine.start(driver));
        engine.checkForUpdates();
        QVERIFY(driver.finished);
        // mid(1) drops the first logged call, made before the check. The refused address is quoted
        // in the failure text.
        QCOMPARE(driver.calls.mid(1),
            (QStringList { u"checking"_s, u"failed: 更新地址不安全：http://palvex.dev/appcast.xml"_s, u"over"_s }));
    }
};

PALVEX_TEST_GUILESS_MAIN(AppcastUpdateEngineTest)
#include "tst_appcastupdateengine.moc"

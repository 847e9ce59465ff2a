/*
 * Fetches an update feed on a schedule or on request, picks the build to offer, downloads its
 * tar.gz archive into a cache directory under size limits and a SHA-256 check, vets and unpacks it
 * with the tar tool off the main thread, and hands the staged tree to the UpdateInstaller. start
 * must come first, since canCheck needs the driver. A session runs begin, onFeed, offer, onChoice,
 * download or extract, onReady and finish, with every error going through fail, and reports each
 * step to the UpdateUserDriver. m_generation is bumped whenever a session ends, so callbacks that
 * arrive late see a mismatch and do nothing. The defaults keep the last check time, the skipped
 * build, the permission, the automatic-download switch and the build that was just installed.
 */
#include "shell/AppcastUpdateEngine.h"

#include "Platform/Defaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkReply>
#include "Platform/ChildEnvironment.h"

#include <QProcess>
#include <QSaveFile>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace {

// status is -1 when the tool did not finish in time or did not exit normally; error then holds
// either stderr or a timeout message.
struct ToolOutput {
    int status = -1;
    QString output;
    QString error;
};

// Blocks the calling thread for up to 10 s to start and 5 min to finish, and kills the process
// after a timeout. LC_ALL=C keeps tar's listing untranslated, so checkListing can read its first
// column.
ToolOutput runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = ChildEnvironment::forChildren();
    env.insert(u"LC_ALL"_s, u"C"_s);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ToolOutput out;
    if (!process.waitForStarted(10000) || !process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished(5000);
        out.error = program + u" did not finish"_s;
        return out;
    }
    // A crash counts as -1 whatever exit code the process reports.
    out.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    out.output = QString::fromUtf8(process.readAllStandardOutput());
    out.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return out;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // A symbolic link is refused, so each required binary must be a regular file inside the
    // staging tree.
    return info.isFile() && !info.isSymLink() && info.isExecutable();
}

// Lists, checks and unpacks the archive into a fresh staging directory; runs off the main thread.
ServiceResult<> unpack(const QString &tar, const QString &archive, const QString &staging)
{
    // Two listings are taken of the same archive: the short one gives the paths, and the verbose
    // one gives each entry's type character. checkListing pairs them line by line.
    const ToolOutput names = runTool(tar, { u"-tzf"_s, archive });
    const ToolOutput verbose = runTool(tar, { u"-tvzf"_s, archive });
    if (names.status != 0 || verbose.status != 0)
        return ServiceError { UpdateTexts::badArchive };
    const ServiceResult<> listed = AppcastUpdateEngine::checkListing(names.output, verbose.output);
    if (!listed)
        return listed;
    // A staging tree left over from the same build is removed first, so extraction starts from an
    // empty directory.
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging))
        return ServiceError { u"cannot create "_s + staging };
    // Files get the current user as owner and permissions from the umask rather than those stored
    // in the archive, and directories that already exist keep their metadata.
    const ToolOutput extracted = runTool(tar, { u"-xzf"_s, archive, u"-C"_s, staging, u"--no-same-owner"_s,
                                                  u"--no-same-permissions"_s, u"--no-overwrite-dir"_s });
    if (extracted.status != 0) {
        QDir(staging).removeRecursively();
        return ServiceError { UpdateTexts::badArchive };
    }
    // Both programs must exist as executable regular files; otherwise the whole staging tree is
    // discarded.
    if (!isExecutableFile(staging + u"/bin/Palvex"_s) || !isExecutableFile(staging + u"/Resources/palvex"_s)) {
        QDir(staging).removeRecursively();
        return ServiceError { UpdateTexts::badArchive };
    }
    return {};
}

// Streams the file through SHA-256 and returns lower-case hex; returns an empty string when the
// file cannot be opened or read.
QString digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

AppcastUpdateEngine::AppcastUpdateEngine(Settings settings, Defaults &defaults, UpdateInstaller &installer, QObject *parent)
    : UpdateEngine(parent)
    , m_settings(std::move(settings))
    , m_defaults(defaults)
    , m_installer(installer)
{
    // Requests go straight to the host without a proxy and keep no cookies between them.
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_network.setCookieJar(nullptr);
    // The timer only polls. scheduleTick decides whether checkInterval has passed, so the tick
    // length bounds how late a due check can start.
    m_schedule.setInterval(m_settings.scheduleTick);
    connect(&m_schedule, &QTimer::timeout, this, &AppcastUpdateEngine::scheduleTick);
}

AppcastUpdateEngine::~AppcastUpdateEngine()
{
    // Makes any callback still queued see a stale generation before the abort below fires its
    // finished signal.
    ++m_generation;
    if (m_reply)
        m_reply->abort();
}

bool AppcastUpdateEngine::isAllowed(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https"_s)
        return true;
    if (url.scheme() != u"http"_s)
        return false;
    const QString host = url.host();
    return host == u"localhost"_s || QHostAddress(host).isLoopback();
}

// Line i of each listing describes the same entry, so the counts must match and be nonzero. Only
// regular files ('-') and directories ('d') pass; links and devices are refused. Paths such as
// "/etc/x" or "a/../b" are refused as well.
ServiceResult<> AppcastUpdateEngine::checkListing(const QString &names, const QString &verbose)
{
    const QStringList nameLines = names.split(u'\n', Qt::SkipEmptyParts);
    const QStringList typeLines = verbose.split(u'\n', Qt::SkipEmptyParts);
    if (nameLines.isEmpty() || nameLines.size() != typeLines.size())
        return ServiceError { UpdateTexts::badArchive };
    for (qsizetype i = 0; i < nameLines.size(); ++i) {
        const QString &name = nameLines[i];
        // Never out of range, because empty lines were skipped when splitting.
        const QChar type = typeLines[i].at(0);
        // tar escapes unusual bytes with a backslash: such names are refused rather than decoded.
        if (name.startsWith(u'/') || name.contains(u'\\') || (type != u'-' && type != u'd'))
            return ServiceError { UpdateTexts::badArchive };
        for (const QString &part : name.split(u'/', Qt::SkipEmptyParts)) {
            if (part == u".."_s)
                return ServiceError { UpdateTexts::badArchive };
        }
    }
    return {};
}

bool AppcastUpdateEngine::canCheck() const
{
    // Requires the driver set by start and no session in progress.
    return m_driver && !m_session;
}

std::optional<QDateTime> AppcastUpdateEngine::lastCheck() const
{
    const std::optional<qint64> ms = m_defaults.integer(lastCheckKey);
    if (!ms)
        return std::nullopt;
    // Stored as milliseconds since the epoch and read back as UTC.
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

bool AppcastUpdateEngine::automaticallyDownloads() const
{
    return m_defaults.boolValue(automaticKey).value_or(false);
}

void AppcastUpdateEngine::setAutomaticallyDownloads(bool value)
{
    m_defaults.setBool(automaticKey, value);
}

ServiceResult<> AppcastUpdateEngine::start(UpdateUserDriver &driver)
{
    m_driver = &driver;
    // Emitted because setting the driver can make canCheck true.
    Q_EMIT canCheckChanged();
    if (!QDir().mkpath(m_settings.cacheDirectory))
        return ServiceError { u"cannot create "_s + m_settings.cacheDirectory };
    // The build an update installed reports itself once it runs.
    if (m_defaults.integer(installedBuildKey) == m_settings.runningBuild) {
        // Removed before reporting, so the installed notice appears on one launch only.
        m_defaults.remove(installedBuildKey);
        driver.installed(true, UpdateSignal([](bool) {}, true));
    }
    // Asked only while no answer is stored. Until the stored answer is true, scheduleTick does
    // nothing.
    if (!m_defaults.contains(permittedKey)) {
        QPointer<AppcastUpdateEngine> self(this);
        driver.permissionRequested(UpdateReply<bool>(
            [self](bool granted) {
                if (self)
                    self->m_defaults.setBool(permittedKey, granted);
            },
            false));
    }
    m_schedule.start();
    return {};
}

void AppcastUpdateEngine::scheduleTick()
{
    if (!m_defaults.boolValue(permittedKey).value_or(false) || !canCheck())
        return;
    const std::optional<QDateTime> last = lastCheck();
    // With a checkInterval of 24 h and a last check at 08:00 UTC, every tick before 08:00 the next
    // day returns without checking.
    if (!last || last->addMSecs(m_settings.checkInterval.count()) <= QDateTime::currentDateTimeUtc())
        checkInBackground();
}

QNetworkReply *AppcastUpdateEngine::get(const QUrl &url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    // With this policy Qt follows a redirect hop only after redirectAllowed is emitted.
    // AlwaysNetwork bypasses the HTTP cache. The transfer timeout aborts the request once it
    // receives no data for that long.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(int(timeout.count()));
    QNetworkReply *reply = m_network.get(request);
    // Every hop of a redirect must be as safe as the first address.
    connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl &target) {
        if (isAllowed(target)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            // Kept so the finished handler reports the refused address instead of the generic
            // abort error.
            m_failure = UpdateTexts::unsafeAddress + target.toString();
            reply->abort();
        }
    });
    return reply;
}

void AppcastUpdateEngine::begin(bool user)
{
    if (!canCheck())
        return;
    m_session = true;
    m_userSession = user;
    m_silent = false;
    m_failure.clear();
    m_item.reset();
    // Each session captures its own generation; replies and driver answers from an earlier session
    // are then ignored.
    const quint64 generation = ++m_generation;
    Q_EMIT sessionInProgressChanged();
    Q_EMIT canCheckChanged();
    if (user) {
        QPointer<AppcastUpdateEngine> self(this);
        // The driver's cancel action aborts whatever request is running and ends the session.
        m_driver->userCheckStarted([self, generation] {
            if (self && self->m_generation == generation) {
                if (self->m_reply)
                    self->m_reply->abort();
                self->finish();
            }
        });
    }
    // StrictMode rejects a malformed feed string; the resulting invalid URL then fails isAllowed.
    const QUrl url(m_settings.feed, QUrl::StrictMode);
    if (!isAllowed(url)) {
        fail(UpdateTexts::unsafeAddress + m_settings.feed);
        return;
    }
    m_reply = get(url, m_settings.feedTimeout);
    // The reply is captured by value because m_reply is replaced by a later request.
    connect(m_reply, &QNetworkReply::finished, this, [this, generation, reply = m_reply.data()] { onFeed(generation, reply); });
}

void AppcastUpdateEngine::onFeed(quint64 generation, QNetworkReply *reply)
{
    // Scheduled for deletion before the staleness check, so replies from earlier sessions are
    // freed as well.
    reply->deleteLater();
    if (generation != m_generation || !m_session)
        return;
    // Recorded even when the fetch fails, so a failing feed is retried only after checkInterval.
    m_defaults.setInteger(lastCheckKey, QDateTime::currentMSecsSinceEpoch());
    Q_EMIT lastCheckChanged();
    if (reply->error() != QNetworkReply::NoError) {
        fail(m_failure.isEmpty() ? UpdateTexts::feedUnreadable + u": "_s + reply->errorString() : m_failure);
        return;
    }
    const std::optional<QList<UpdateFeedItem>> items = UpdateFeed::parse(reply->readAll());
    if (!items) {
        fail(UpdateTexts::feedUnreadable);
        return;
    }
    const std::optional<UpdateFeedItem> item
        = UpdateFeed::offered(*items, m_settings.runningBuild, m_defaults.integer(skippedBuildKey));
    if (!item) {
        // A background check that finds nothing ends quietly. A user check shows the up-to-date
        // notice and ends once the driver acknowledges it.
        if (!m_userSession) {
            finish();
            return;
        }
        QPointer<AppcastUpdateEngine> self(this);
        m_driver->noUpdateFound(UpdateTexts::upToDate, UpdateSignal(
                                                           [self, generation](bool) {
                                                               if (self && self->m_generation == generation)
                                                                   self->finish();
                                                           },
                                                           true));
        return;
    }
    offer(*item);
}

void AppcastUpdateEngine::offer(const UpdateFeedItem &item)
{
    m_item = item;
    const quint64 generation = m_generation;
    QPointer<AppcastUpdateEngine> self(this);
    // True when a cached archive already matches the offered digest, for example after a silent
    // download.
    const bool downloaded = QFile::exists(archivePath()) && digestOf(archivePath()) == item.sha256;
    // With automatic downloads a background find is fetched and unpacked first, then offered ready.
    if (!downloaded && !m_userSession && automaticallyDownloads() && !m_silent
        && m_installer.checkLocation().ok()) {
        m_silent = true;
        download();
        return;
    }
    m_driver->updateFound(item,
        UpdateSessionState { m_userSession, downloaded ? UpdateStage::downloaded : UpdateStage::notDownloaded },
        UpdateReply<UpdateChoice>(
            [self, generation](UpdateChoice choice) {
                if (self)
                    self->onChoice(generation, choice);
            },
            UpdateChoice::dismiss));
    // The notes page arrives while the offer is shown.
    if (!item.releaseNotes.isEmpty() && isAllowed(item.releaseNotes) && m_generation == generation && m_session) {
        QNetworkReply *notes = get(item.releaseNotes, m_settings.feedTimeout);
        connect(notes, &QNetworkReply::finished, this, [this, generation, notes] {
            notes->deleteLater();
            if (generation != m_generation || !m_session)
                return;
            if (notes->error() != QNetworkReply::NoError)
                m_driver->releaseNotesFailed(notes->errorString());
            else
                m_driver->releaseNotesLoaded(notes->read(qint64(1) << 20));
        });
    }
}

void AppcastUpdateEngine::onChoice(quint64 generation, UpdateChoice choice)
{
    if (generation != m_generation || !m_session)
        return;
    if (choice == UpdateChoice::skip) {
        // The stored build is excluded from later offers and from installAtQuit.
        m_defaults.setInteger(skippedBuildKey, m_item->build);
        finish();
        return;
    }
    if (choice == UpdateChoice::dismiss) {
        finish();
        return;
    }
    // The install location is checked before any bytes are fetched.
    if (const ServiceResult<> location = m_installer.checkLocation(); !location) {
        fail(location.error().message);
        return;
    }
    // A cached archive whose digest matches is reused without downloading it again.
    if (QFile::exists(archivePath()) && digestOf(archivePath()) == m_item->sha256) {
        extract();
        return;
    }
    download();
}

QString AppcastUpdateEngine::archivePath() const
{
    // Build 0 is used when no item is offered. For build 412 the archive is
    // cacheDirectory/Palvex-412.tar.gz, and stagingPath gives cacheDirectory/staged-412.
    return m_settings.cacheDirectory + u"/Palvex-"_s + QString::number(m_item ? m_item->build : 0) + u".tar.gz"_s;
}

QString AppcastUpdateEngine::stagingPath() const
{
    return m_settings.cacheDirectory + u"/staged-"_s + QString::number(m_item ? m_item->build : 0);
}

void AppcastUpdateEngine::download()
{
    const quint64 generation = m_generation;
    if (!isAllowed(m_item->archive)) {
        fail(UpdateTexts::unsafeAddress + m_item->archive.toString());
        return;
    }
    // The first of three size limits is the length the feed declares. The Content-Length header
    // and the running byte count are checked below.
    if (m_item->length > m_settings.maxArchiveBytes) {
        fail(UpdateTexts::tooLarge);
        return;
    }
    QPointer<AppcastUpdateEngine> self(this);
    if (!m_silent) {
        m_driver->downloadStarted([self, generation] {
            if (self && self->m_generation == generation) {
                if (self->m_reply)
                    self->m_reply->abort();
                self->finish();
            }
        });
    }
    m_received = 0;
    // QSaveFile writes to a temporary file and replaces archivePath only on commit, so an
    // interrupted download never appears as an archive.
    m_file = std::make_unique<QSaveFile>(archivePath());
    if (!m_file->open(QIODevice::WriteOnly)) {
        fail(m_file->errorString());
        return;
    }
    m_reply = get(m_item->archive, m_settings.downloadStallTimeout);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, generation, reply] {
        if (generation != m_generation)
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid())
            return;
        if (length.toULongLong() > m_settings.maxArchiveBytes) {
            m_failure = UpdateTexts::tooLarge;
            reply->abort();
            return;
        }
        if (!m_silent)
            m_driver->downloadLengthKnown(length.toULongLong());
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, generation, reply] {
        if (generation != m_generation || !m_file)
            return;
        const QByteArray data = reply->readAll();
        m_received += quint64(data.size());
        // The count is checked before writing, so an oversized chunk is never written.
        if (m_received > m_settings.maxArchiveBytes) {
            m_failure = UpdateTexts::tooLarge;
            reply->abort();
            return;
        }
        m_file->write(data);
        if (!m_silent)
            m_driver->downloadReceived(quint64(data.size()));
    });
    connect(reply, &QNetworkReply::finished, this, [this, generation, reply] {
        reply->deleteLater();
        onDownloadFinished(generation);
    });
}

void AppcastUpdateEngine::onDownloadFinished(quint64 generation)
{
    if (generation != m_generation || !m_session || !m_file)
        return;
    QNetworkReply *reply = m_reply;
    // An abort for size or for a refused redirect ends here with m_failure already set, and that
    // message is the one reported.
    if (!reply || reply->error() != QNetworkReply::NoError) {
        m_file->cancelWriting();
        m_file.reset();
        fail(m_failure.isEmpty() ? (reply ? reply->errorString() : UpdateTexts::badArchive) : m_failure);
        return;
    }
    // Picks up whatever arrived after the last readyRead.
    const QByteArray rest = reply->readAll();
    m_file->write(rest);
    if (!m_file->commit()) {
        const QString why = m_file->errorString();
        m_file.reset();
        fail(why);
        return;
    }
    m_file.reset();
    // A mismatching file is deleted so the next attempt downloads it again.
    if (digestOf(archivePath()) != m_item->sha256) {
        QFile::remove(archivePath());
        fail(UpdateTexts::digestMismatch);
        return;
    }
    extract();
}

void AppcastUpdateEngine::extract()
{
    const quint64 generation = m_generation;
    if (m_silent) {
        // Downloaded ahead: checked and offered as ready; unpacked when the user installs.
        m_silent = false;
        offer(*m_item);
        return;
    }
    m_driver->extractionStarted();
    // Runs unpack on the global thread pool; the continuation runs on this object's thread and is
    // dropped if the session has ended in the meantime.
    QtConcurrent::run(unpack, m_settings.tar, archivePath(), stagingPath())
        .then(this, [this, generation](ServiceResult<> unpacked) {
            if (generation != m_generation || !m_session)
                return;
            if (!unpacked) {
                // The archive is removed after a failed unpack, so a retry fetches it again.
                QFile::remove(archivePath());
                fail(unpacked.error().message);
                return;
            }
            m_driver->extractionProgressed(1.0);
            QPointer<AppcastUpdateEngine> self(this);
            m_driver->readyToInstall(UpdateReply<UpdateChoice>(
                [self, generation](UpdateChoice choice) {
                    if (self)
                        self->onReady(generation, choice);
                },
                UpdateChoice::dismiss));
        });
}

void AppcastUpdateEngine::onReady(quint64 generation, UpdateChoice choice)
{
    if (generation != m_generation || !m_session)
        return;
    if (choice != UpdateChoice::install) {
        finish();
        return;
    }
    m_driver->installing(false, [] {});
    // Set before installing, so the new build reports itself when it starts; it is removed again
    // if the install fails.
    m_defaults.setInteger(installedBuildKey, m_item->build);
    QPointer<AppcastUpdateEngine> self(this);
    m_installer.install(stagingPath(), m_item->build, true).then([self, generation](ServiceResult<> installed) {
        if (!self || self->m_generation != generation)
            return;
        if (!installed) {
            self->m_defaults.remove(installedBuildKey);
            self->fail(installed.error().message);
            return;
        }
        self->finish();
    });
}

// At quit, installs a cached and verified archive of the offered build without asking, provided
// automatic downloads are on and the build is not skipped. When there is nothing to install, it
// returns success.
QCoro::Task<ServiceResult<>> AppcastUpdateEngine::installAtQuit()
{
    if (!automaticallyDownloads() || !m_item || m_defaults.integer(skippedBuildKey) == m_item->build
        || !m_installer.checkLocation().ok())
        co_return ServiceResult<> {};
    const QString archive = archivePath();
    if (!QFile::exists(archive) || digestOf(archive) != m_item->sha256)
        co_return ServiceResult<> {};
    ++m_generation; // whatever a session still waits for is moot now
    const qint64 build = m_item->build;
    const QString staging = stagingPath();
    const ServiceResult<> unpacked = co_await QtConcurrent::run(unpack, m_settings.tar, archive, staging);
    if (!unpacked)
        co_return unpacked;
    m_defaults.setInteger(installedBuildKey, build);
    const ServiceResult<> installed = co_await m_installer.install(staging, build, false);
    if (!installed)
        m_defaults.remove(installedBuildKey);
    co_return installed;
}

void AppcastUpdateEngine::fail(const QString &message)
{
    if (!m_session)
        return;
    // A background check that fails before anything was offered stays silent.
    if (!m_userSession && (!m_item || m_silent)) {
        finish();
        return;
    }
    const quint64 generation = m_generation;
    QPointer<AppcastUpdateEngine> self(this);
    m_driver->updaterFailed(message, UpdateSignal(
                                         [self, generation](bool) {
                                             if (self && self->m_generation == generation)
                                                 self->finish();
                                         },
                                         true));
}

void AppcastUpdateEngine::finish()
{
    // Safe to call twice: only the first call has an effect. Bumping the generation first means
    // the finished handlers fired by the abort below see a mismatch and return.
    if (!m_session)
        return;
    ++m_generation;
    m_session = false;
    if (m_reply)
        m_reply->abort();
    m_file.reset();
    Q_EMIT sessionInProgressChanged();
    Q_EMIT canCheckChanged();
    m_driver->sessionFinished();
}

/*
 * Produces a diagnostics archive and reports its progress through `DiagnosticsExportState`.
 * `exportArchive` moves the state from exporting to exported or failed. It writes through
 * `m_write` when set, else through `writeBundle`. `writeBundle` first asks the running core over
 * the API, and falls back to the command-line tool when there is no API or it answers 404. A path
 * the core reports is checked off the main thread before it is used. An optional `m_present` step
 * (for example `saveWith`) then moves or reveals the archive. Any exception becomes a failed
 * state's message through `describe`.
 */
#include "shell/DiagnosticsExporter.h"

#include "engine/CoreTool.h"

#include "api/APIError.h"
#include "api/TransportError.h"

#include "Platform/FileOps.h"
#include "Platform/FileReveal.h"
#include "Platform/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <variant>

using namespace Qt::StringLiterals;

QString DiagnosticsTexts::exitStatus(int status)
{
    // The tool's exit status is placed into the failure text, used when the tool printed nothing.
    return u"诊断导出失败（退出码 %1）"_s.arg(status);
}

QString DiagnosticsTexts::notWritten(const QString &reason)
{
    return notWrittenPrefix + reason;
}

namespace {

QString describe(std::exception_ptr error)
{
    try {
        // The stored exception is rethrown so its type can be matched; the more specific types are
        // caught first.
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.message;
    } catch (const FileError &e) {
        return e.message;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    // A control call without a reply (the core ended or hung during the export): nothing was
    // reported written, so no archive is claimed.
    return DiagnosticsTexts::notWritten(errorMessage(error));
}

// `outside`: a reported path failed the containment rules; `unreadable`: not a regular file or
// could not be opened.
enum class ArchiveCheck { ok, outside, unreadable };

// What the core reports is trusted no further than a regular ZIP file inside the log directory.
ArchiveCheck checkArchive(const QString &path, const QString &logDirectory, bool reported)
{
    const QFileInfo info(path);
    // Containment applies only to a path the core reported; the command-line path was chosen here,
    // so only readability is checked.
    if (reported) {
        // Both sides are canonical, and the prefix gets a trailing '/', so with logs at
        // "/var/log/x" a reported "/var/log/x2/a.zip" does not pass.
        const QString directory = QFileInfo(logDirectory).canonicalFilePath();
        const QString canonical = info.canonicalFilePath();
        if (directory.isEmpty() || canonical.isEmpty() || !canonical.startsWith(directory + u'/')
            || !canonical.endsWith(u".zip"_s, Qt::CaseInsensitive) || info.isSymLink() || !info.isFile())
            return ArchiveCheck::outside;
    }
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return ArchiveCheck::unreadable;
    return ArchiveCheck::ok;
}

QCoro::Task<ArchiveCheck> checkArchiveOffThread(QString path, QString logDirectory, bool reported)
{
    // The lambda copies the arguments and does its file-system calls on a pool thread, keeping the
    // event loop free.
    QFuture<ArchiveCheck> future = QtConcurrent::run([=] { return checkArchive(path, logDirectory, reported); });
    const ArchiveCheck result = co_await future;
    co_return result;
}

} // namespace

DiagnosticsExporter::DiagnosticsExporter(
    QString logDirectory, std::shared_ptr<ToolRunner> tools, std::chrono::milliseconds cliTimeout, QObject *parent)
    : QObject(parent)
    , m_logDirectory(std::move(logDirectory))
    , m_tools(std::move(tools))
    , m_cliTimeout(cliTimeout)
{
}

DiagnosticsExporter::~DiagnosticsExporter() = default;

void DiagnosticsExporter::setState(DiagnosticsExportState state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

QString DiagnosticsExporter::archiveName(const QDateTime &now, const QUuid &id)
{
    // Converted to UTC; colons become hyphens, so a time "12:34:56" reads "12-34-56" in the file
    // name.
    const QString stamp = now.toTimeZone(QTimeZone::utc()).toString(u"yyyy-MM-ddTHH:mm:ssZ"_s).replace(u':', u'-');
    // The first six characters of the upper-cased id keep two exports in the same second apart.
    const QString suffix = id.toString(QUuid::WithoutBraces).toUpper().left(6);
    return u"Palvex-diag-%1-%2.zip"_s.arg(stamp, suffix);
}

QCoro::Task<> DiagnosticsExporter::exportArchive(
    std::optional<APIClient> api, std::optional<QString> binary, QString configPath)
{
    // A second request while one is running is dropped; the running one sets the final state.
    if (m_state.kind == DiagnosticsExportState::Kind::exporting)
        co_return;
    setState({ DiagnosticsExportState::Kind::exporting, {} });
    // Checked after each await: if the exporter was destroyed meanwhile, no member is touched.
    QPointer<DiagnosticsExporter> self(this);
    // The target name is fixed before any await, from the current time and a new id.
    const QString output
        = QDir(m_logDirectory).filePath(archiveName(QDateTime::currentDateTimeUtc(), QUuid::createUuid()));

    QString archive;
    std::exception_ptr failure;
    try {
        if (m_write) {
            archive = co_await m_write(std::move(api), std::move(binary), std::move(configPath), output);
        } else {
            archive = co_await writeBundle(std::move(api), std::move(binary), std::move(configPath), output);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Exceptions were caught above so the destroyed check runs before any state change on either
    // path.
    if (!self)
        co_return;
    if (failure) {
        setState(DiagnosticsExportState::failed(describe(failure)));
        co_return;
    }

    // Without a presenter, the written path is the one reported.
    QString shown = archive;
    if (m_present) {
        try {
            shown = co_await m_present(archive);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            setState(DiagnosticsExportState::failed(describe(failure)));
            co_return;
        }
    }
    setState(DiagnosticsExportState::exported(shown));
}

QCoro::Task<QString> DiagnosticsExporter::writeBundle(
    std::optional<APIClient> api, std::optional<QString> binary, QString configPath, QString output)
{
    const QString directory = m_logDirectory;
    // Directory creation runs on a pool thread; a `FileError` comes back as a value and is
    // rethrown here, in the coroutine.
    QFuture<std::optional<FileError>> created = QtConcurrent::run([directory]() -> std::optional<FileError> {
        try {
            PosixFileOps().createDirectories(directory);
        } catch (const FileError &error) {
            return error;
        }
        return std::nullopt;
    });
    const std::optional<FileError> createError = co_await created;
    if (createError)
        throw *createError;

    if (api) {
        bool notFound = false;
        QString reported;
        try {
            // A 404 means the core has no such endpoint, so the command line is tried; every other
            // API error propagates.
            reported = co_await api->exportDiagnostics(output);
        } catch (const APIError &error) {
            if (error.status != 404)
                throw;
            notFound = true;
        }
        if (!notFound) {
            // The core's reported path is used only after the containment and readability checks.
            const ArchiveCheck check = co_await checkArchiveOffThread(reported, m_logDirectory, true);
            if (check == ArchiveCheck::outside)
                throw APIError { APIClient::invalidDiagnosticsPathMessage, std::nullopt };
            if (check == ArchiveCheck::unreadable)
                throw APIError { DiagnosticsTexts::unreadable, std::nullopt };
            co_return QFileInfo(reported).absoluteFilePath();
        }
    }
    // Without a core binary there is no fallback left.
    if (!binary)
        throw APIError { DiagnosticsTexts::noCore, std::nullopt };
    const QString written = co_await exportWithCommandLine(*binary, configPath, output);
    // The tool's output path is trusted for location but must still open as a regular file.
    const ArchiveCheck check = co_await checkArchiveOffThread(written, m_logDirectory, false);
    if (check != ArchiveCheck::ok)
        throw APIError { DiagnosticsTexts::unreadable, std::nullopt };
    co_return written;
}

QCoro::Task<QString> DiagnosticsExporter::exportWithCommandLine(QString binary, QString configPath, QString output)
{
    // The profile is passed only when the configuration file exists.
    const std::optional<QString> profile
        = QFileInfo::exists(configPath) ? std::optional<QString>(configPath) : std::nullopt;
    // A local copy of the shared pointer keeps the runner alive across the await.
    std::shared_ptr<ToolRunner> tools = m_tools;
    const ToolResult result = co_await tools->run(binary, CoreTool::diagExport(output, profile), {}, m_cliTimeout);
    if (result.status == 0)
        co_return output;
    // A timeout is recognised only when both the status and the message match; otherwise the
    // tool's text or its exit status is reported.
    if (result.status == ToolRunner::timedOut && result.output == ToolRunner::timeoutMessage)
        throw APIError { DiagnosticsTexts::timedOut, std::nullopt };
    const QString text = result.output.trimmed();
    if (!text.isEmpty())
        throw APIError { text, std::nullopt };
    throw APIError { DiagnosticsTexts::exitStatus(result.status), std::nullopt };
}

QCoro::Task<QString> DiagnosticsExporter::moveBundle(QString archive, QString target)
{
    QFuture<std::variant<QString, FileError>> moved
        = QtConcurrent::run([archive, target]() -> std::variant<QString, FileError> {
              // The same path on both sides, after cleaning, is returned without moving anything.
              if (QDir::cleanPath(QFileInfo(archive).absoluteFilePath())
                  == QDir::cleanPath(QFileInfo(target).absoluteFilePath()))
                  return archive;
              try {
                  PosixFileOps().replace(archive, target);
              } catch (const FileError &error) {
                  return error;
              }
              return target;
          });
    const std::variant<QString, FileError> result = co_await moved;
    if (const FileError *error = std::get_if<FileError>(&result))
        throw *error;
    co_return std::get<QString>(result);
}

namespace {

QCoro::Task<QString> saveBundle(
    DiagnosticsExporter::ChooseTarget choose, std::shared_ptr<FileReveal> reveal, QString archive)
{
    // No target or an empty one keeps the archive where it was written and reveals it there.
    const std::optional<QString> target = co_await choose(archive);
    if (!target || target->isEmpty()) {
        reveal->reveal(archive);
        co_return archive;
    }
    QString moved;
    std::optional<FileError> failure;
    try {
        moved = co_await DiagnosticsExporter::moveBundle(archive, *target);
    } catch (const FileError &error) {
        failure = error;
    }
    // On a failed move the archive is revealed where it still lies, and the error is rethrown so
    // the export ends as failed.
    if (failure) {
        reveal->reveal(archive);
        throw *failure;
    }
    co_return moved;
}

} // namespace

DiagnosticsExporter::Present DiagnosticsExporter::saveWith(ChooseTarget choose, std::shared_ptr<FileReveal> reveal)
{
    // Not a coroutine itself: the task must not refer to this closure, which may be replaced.
    return [choose = std::move(choose), reveal = std::move(reveal)](QString archive) {
        // `choose` and `reveal` are copied into `saveBundle`'s own parameters, so the running task
        // keeps them even after this closure is gone.
        return saveBundle(choose, reveal, std::move(archive));
    };
}

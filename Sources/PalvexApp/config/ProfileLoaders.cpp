/*
 * Both loaders run the same way: load queues work on the loader's pool and awaits the future. work
 * stats the file, returns the cached result when the modification time and size match the stored
 * ones, and otherwise reads and parses the file before storing the result. A FileError from either
 * step is caught in work, carried back in an Outcome, and rethrown by load on the awaiting side.
 * The caches are touched only inside work, so the single pool thread is what keeps them
 * consistent.
 */
#include "config/ProfileLoaders.h"

#include "config/ConfigText.h"
#include "config/ProfileStore.h"
#include "config/StructuredConfig.h"

#include "Platform/FileOps.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using ProfileLoading::FileStamp;

namespace {

// Follows a symbolic link, as the read does: a link's own time would hide a change of its target.
FileStamp stampOf(const QString &path)
{
    struct stat st {};
    // stat follows links; a failure throws with errno before any cache lookup, so a failed call
    // never changes the cache.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw FileErrors::make(FileOps::Operation::Read, path, errno);
    FileStamp stamp;
    // Whole seconds scaled to nanoseconds plus the fraction: 2 s and 500 ns give 2000000500.
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.size = quint64(st.st_size);
    return stamp;
}

void configure(QThreadPool &pool)
{
    // One thread: calls run one at a time, in the order they were made.
    pool.setMaxThreadCount(1);
}

std::shared_ptr<FileOps> orPosix(std::shared_ptr<FileOps> files)
{
    // A null FileOps means reading through PosixFileOps.
    return files ? std::move(files) : std::make_shared<PosixFileOps>();
}

} // namespace

// MARK: ProfileSnapshotLoader

struct ProfileSnapshotLoader::Outcome {
    std::optional<Snapshot> snapshot;
    std::optional<FileError> error;
};

ProfileSnapshotLoader::ProfileSnapshotLoader(std::shared_ptr<FileOps> files, ProfileLoading::WorkerHook hook)
    : m_files(orPosix(std::move(files)))
    , m_hook(std::move(hook))
{
    configure(m_pool);
}

ProfileSnapshotLoader::~ProfileSnapshotLoader()
{
    // Queued lambdas capture this, so destruction blocks until the running call ends.
    m_pool.waitForDone();
}

ProfileSnapshotLoader &ProfileSnapshotLoader::shared()
{
    // Never destroyed: a call may still run on its thread while the process exits.
    static auto *instance = new ProfileSnapshotLoader;
    return *instance;
}

ProfileSnapshotLoader::Outcome ProfileSnapshotLoader::work(const QString &path)
{
    if (m_hook)
        m_hook(path);
    try {
        const FileStamp stamp = stampOf(path);
        // Entry keeps a plain size, so the stamp's size is flattened the same way before
        // comparing.
        const quint64 size = stamp.size.value_or(0);
        if (const auto cached = m_entries.constFind(path);
            cached != m_entries.cend() && cached->modifiedNs == stamp.modifiedNs && cached->size == size)
            return { cached->snapshot, std::nullopt };

        QString text = ProfileStore::readText(*m_files, path);
        Snapshot snapshot { text, ConfigSummary::fromText(text) };
        // Clearing also happens when the path is already cached but stale: with 16 entries held,
        // any miss empties everything before the insert.
        if (m_entries.size() >= capacity)
            m_entries.clear();
        m_entries.insert(path, Entry { stamp.modifiedNs, size, snapshot });
        return { std::move(snapshot), std::nullopt };
    } catch (const FileError &error) {
        // The error is returned rather than thrown so it crosses the thread inside the future's
        // value.
        return { std::nullopt, error };
    }
}

QCoro::Task<ProfileSnapshotLoader::Snapshot> ProfileSnapshotLoader::load(QString path)
{
    // The path is copied into the lambda, since the coroutine's copy may be gone by the time the
    // pool runs it.
    QFuture<Outcome> future = QtConcurrent::run(&m_pool, [this, path] { return work(path); });
    Outcome outcome = co_await future;
    // Exactly one of snapshot and error is set, so dereferencing the snapshot after this check is
    // sound.
    if (outcome.error)
        throw *outcome.error;
    co_return *std::move(outcome.snapshot);
}

// MARK: RulePageLoader

struct RulePageLoader::Outcome {
    std::optional<QList<RuleRow>> rows;
    std::optional<FileError> error;
};

RulePageLoader::RulePageLoader(std::shared_ptr<FileOps> files, ProfileLoading::WorkerHook hook)
    : m_files(orPosix(std::move(files)))
    , m_hook(std::move(hook))
{
    configure(m_pool);
}

RulePageLoader::~RulePageLoader()
{
    m_pool.waitForDone();
}

RulePageLoader &RulePageLoader::shared()
{
    static auto *instance = new RulePageLoader;
    return *instance;
}

RulePageLoader::Outcome RulePageLoader::work(const QString &path)
{
    if (m_hook)
        m_hook(path);
    try {
        const FileStamp stamp = stampOf(path);
        // Unlike the snapshot loader, sizes are compared as optionals here.
        if (const auto cached = m_snapshots.constFind(path);
            cached != m_snapshots.cend() && cached->modifiedNs == stamp.modifiedNs && cached->size == stamp.size)
            return { cached->rows, std::nullopt };

        QList<RuleRow> rows = parse(ProfileStore::readText(*m_files, path));
        if (m_snapshots.size() >= capacity)
            m_snapshots.clear();
        m_snapshots.insert(path, Snapshot { stamp.modifiedNs, stamp.size, rows });
        return { std::move(rows), std::nullopt };
    } catch (const FileError &error) {
        return { std::nullopt, error };
    }
}

QCoro::Task<QList<RuleRow>> RulePageLoader::load(QString path)
{
    QFuture<Outcome> future = QtConcurrent::run(&m_pool, [this, path] { return work(path); });
    Outcome outcome = co_await future;
    if (outcome.error)
        throw *outcome.error;
    co_return *std::move(outcome.rows);
}

QList<RuleRow> RulePageLoader::parse(const QString &text)
{
    const QStringList lines = ConfigText::lines(u"Rule", text);
    QList<RuleRow> rows;
    rows.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList parts = StructuredConfig::splitRule(lines[i]);
        RuleRow row;
        row.id = int(i + 1);
        row.type = parts.value(0);
        // The type is matched in any case. FINAL has no value field: "FINAL,Proxy,x" gives policy
        // Proxy, while "DOMAIN,a.com,Proxy,x" gives value a.com and policy Proxy; missing fields
        // become empty strings.
        const bool final = row.type.toUpper() == u"FINAL";
        const qsizetype policyAt = final ? 1 : 2;
        if (!final)
            row.value = parts.value(1);
        row.policy = parts.value(policyAt);
        // Remaining fields are joined back with commas: "DOMAIN,a.com,P,o1,o2" gives options
        // "o1,o2".
        if (parts.size() > policyAt + 1)
            row.options = parts.sliced(policyAt + 1).join(u',');
        rows.append(row);
    }
    return rows;
}

// Two loaders that read profile files away from the main thread and keep what they made of a file
// while its modification time and size stay the same. Each runs its calls one at a time on its own
// one-thread pool; callers on the main thread await them. The two share nothing.
//
// Failures are thrown as FileError (Platform/FileOps.h): that of the attribute read or of the read,
// or EILSEQ for a file that is not valid UTF-8. A failed read leaves the cache as it was.
#pragma once

#include "config/ConfigSummary.h"
#include "config/RuleRow.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class FileOps;

namespace ProfileLoading {

// Called on the loader's thread at the start of every call, with the path (a seam for tests).
using WorkerHook = std::function<void(const QString &path)>;

// What the file system says about a file, the key of both caches.
struct FileStamp {
    std::optional<qint64> modifiedNs; // nanoseconds since 1970
    std::optional<quint64> size;

    bool operator==(const FileStamp &) const = default;
};

} // namespace ProfileLoading

// A profile's whole text with its summary, for looking at a profile before switching to it.
class ProfileSnapshotLoader {
public:
    struct Snapshot {
        QString text;
        ConfigSummary summary;

        bool operator==(const Snapshot &) const = default;
    };

    // The cache is emptied, at once, before a new path would make it hold more than this.
    static constexpr qsizetype capacity = 16;

    explicit ProfileSnapshotLoader(std::shared_ptr<FileOps> files = nullptr, ProfileLoading::WorkerHook hook = {});
    ~ProfileSnapshotLoader();
    ProfileSnapshotLoader(const ProfileSnapshotLoader &) = delete;
    ProfileSnapshotLoader &operator=(const ProfileSnapshotLoader &) = delete;

    // One instance for the whole process, made on first use and never destroyed.
    static ProfileSnapshotLoader &shared();

    // The path is the cache key exactly as given.
    QCoro::Task<Snapshot> load(QString path);

private:
    struct Entry {
        std::optional<qint64> modifiedNs;
        quint64 size = 0; // 0 when the file system reports none
        Snapshot snapshot;
    };
    struct Outcome;
    Outcome work(const QString &path);

    std::shared_ptr<FileOps> m_files;
    ProfileLoading::WorkerHook m_hook;
    QHash<QString, Entry> m_entries; // touched only on the pool's thread
    QThreadPool m_pool;              // last: destroyed first, waiting for calls still running
};

// The rows of a profile's [Rule] sections for the rules page.
class RulePageLoader {
public:
    static constexpr qsizetype capacity = 8;

    explicit RulePageLoader(std::shared_ptr<FileOps> files = nullptr, ProfileLoading::WorkerHook hook = {});
    ~RulePageLoader();
    RulePageLoader(const RulePageLoader &) = delete;
    RulePageLoader &operator=(const RulePageLoader &) = delete;

    static RulePageLoader &shared();

    QCoro::Task<QList<RuleRow>> load(QString path);

    // Pure: the entry lines of every "Rule" section, numbered from 1 in text order.
    static QList<RuleRow> parse(const QString &text);

private:
    struct Snapshot {
        std::optional<qint64> modifiedNs;
        std::optional<quint64> size;
        QList<RuleRow> rows;
    };
    struct Outcome;
    Outcome work(const QString &path);

    std::shared_ptr<FileOps> m_files;
    ProfileLoading::WorkerHook m_hook;
    QHash<QString, Snapshot> m_snapshots;
    QThreadPool m_pool;
};

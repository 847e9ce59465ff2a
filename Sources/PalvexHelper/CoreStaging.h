// Before every start the core is copied into a fresh private directory below a root-only staging
// root, sealed (root's, 0511: its user may execute it, through a descriptor too, but neither read
// nor change it) and checked through the descriptor it is then executed from, so whoever can
// replace the source cannot replace what runs between the check and the launch.
#pragma once

#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

struct StagingResult {
    StagingResult() = default;
    StagingResult(QString path, QString error, std::shared_ptr<const int> fd = {})
        : path(std::move(path))
        , error(std::move(error))
        , fd(std::move(fd))
    {
    }

    QString path; // the staged copy (or the staging root) on success
    QString error; // the finished message on failure
    // The staged copy, open for reading, as it was checked; closed with the last copy of the result.
    std::shared_ptr<const int> fd;
    bool ok() const { return error.isEmpty(); }
};

namespace CoreStaging {

// A staged copy that cores run from, several at once; its private directory goes with its last
// holder (the cache and every core started from it).
struct StagedCore {
    StagedCore(QString path, std::shared_ptr<const int> fd, QString digest);
    ~StagedCore();
    StagedCore(const StagedCore &) = delete;
    StagedCore &operator=(const StagedCore &) = delete;

    const QString path;
    const std::shared_ptr<const int> fd; // open for reading, as checked
    const QString digest;
};

// Staging once per build of the core: the last staged copy is handed out again while the source
// still holds the same digest (a source whose identity and times are unchanged is not read
// again), so a start repeated in a loop copies nothing. The copy keeps every property of a fresh
// one: root's, 0511, in a private directory of the checked root, executed from the descriptor it
// was checked on. Safe from any thread.
class StagingCache {
public:
    struct Acquired {
        std::shared_ptr<const StagedCore> core;
        QString error; // the finished message when there is no core
    };
    Acquired acquire(const QString &source, const QString &stageRoot, const QSet<QString> &expectedDigests);
    // Drops the cache's hold (daemon stop): the copy goes once no core runs from it.
    void clear();

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modified = 0;
        qint64 changed = 0;
        bool operator==(const Identity &) const = default;
    };

    std::mutex m_mutex;
    std::shared_ptr<const StagedCore> m_current;
    Identity m_source;
    QString m_root;
    QSet<QString> m_expected;
};

// Makes sure the staging root exists (missing parts created 0700) and that every component is a
// directory (not a link) owned by root or the daemon, not group/other-writable; the root itself
// owned by the daemon. Returns the cleaned root.
StagingResult prepareStageDirectory(const QString &path);

// Copies the core to <root>/<UUID>/palvex (0511) and validates the copy through `fd`. Nothing is left of a
// failed staging but directories of the root created on the way.
StagingResult stageCore(const QString &source, const QString &stageRoot, const QSet<QString> &expectedDigests);

// At daemon start: removes the copies a daemon that was killed left behind (every directory of the
// root named by a UUID), when the root passes the same checks as for staging.
void removeStaleCopies(const QString &stageRoot);

// A regular ELF file whose digest is one of the expected ones.
std::optional<QString> validateCore(const QString &path, const QSet<QString> &expectedDigests);
// The same for a file already open, so that what runs is exactly what was checked.
std::optional<QString> validateCore(int fd, const QSet<QString> &expectedDigests);

// The digests in the list region: up to the first NUL, never more than 181 bytes, split at ","
// with empty pieces dropped; taken as they are.
QSet<QString> parseDigestList(QByteArrayView region);
QSet<QString> embeddedCoreDigests();

} // namespace CoreStaging

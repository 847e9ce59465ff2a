// The backup of the system proxy settings, kept in one JSON file that survives a crash or restart
// of the daemon. Because the file decides what a root process writes into the network settings,
// it is trusted only inside a directory of the daemon's user closed to everybody else, and only as
// a private single-link regular file of bounded size; it is replaced atomically.
#pragma once

#include "ProxySnapshot.h"

#include <QProcessEnvironment>

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

class ProxyStateStore final : public ProxySnapshotStore {
public:
    static constexpr qint64 maximumSize = 4 * 1024 * 1024;

    // `owner`: the only user that may own the directory, its ancestors and the file (the daemon's
    // effective uid). `checkAncestors`: whether every ancestor up to "/" is checked too.
    ProxyStateStore(QString directory, uid_t owner, bool checkAncestors = true);

    // PALVEX_HELPER_PROXY_STATE_DIR, else the daemon's proxy backup directory.
    static QString directoryFromEnvironment(const QProcessEnvironment &environment);
    static QString defaultDirectory() { return QStringLiteral("/var/lib/palvex/proxy-state"); }
    static QString fileName() { return QStringLiteral("system-proxy.json"); }

    QString directory() const { return m_directory; }
    QString filePath() const;

    ProxySnapshotSet load() override;
    void save(const ProxySnapshotSet &snapshots) override;

private:
    void prepare() const;
    std::optional<int> openExisting() const;

    QString m_directory;
    uid_t m_owner;
    bool m_checkAncestors;
};

// The daemon's backup of one network service's proxy settings.
#pragma once

#include "PalvexHelperShared/ProxyValue.h"

#include <QMap>
#include <QString>

struct ProxySnapshot {
    ProxyConfiguration original; // the managed keys before the daemon's first change
    ProxyConfiguration applied;  // the managed keys as the daemon's last change left them

    bool operator==(const ProxySnapshot &) const = default;
};

// Service id -> its backup.
using ProxySnapshotSet = QMap<QString, ProxySnapshot>;

// Where the backup is kept between calls (and daemon runs).
class ProxySnapshotStore {
public:
    virtual ~ProxySnapshotStore() = default;
    // Both throw ProxyStateError.
    virtual ProxySnapshotSet load() = 0;
    // Saving the empty set removes the backup.
    virtual void save(const ProxySnapshotSet &snapshots) = 0;
};

// A failure of the backup store: the finished message (a check's sentence or the system's text).
struct ProxyStateError {
    QString message;
    int code = 0; // errno, 0 for a check that failed
};

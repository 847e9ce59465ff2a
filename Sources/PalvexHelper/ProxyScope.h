// One user's share of the system proxy: the settings of the services that belong to that user (a
// desktop's per-user settings) and their backups, seen as if they were all there is, so that one
// user's change, restore and recovery never touch another's. Settings of the whole machine (the
// file backend) are one share, which one uid at a time holds. The shares act on their own threads
// and meet only in the one backup file, each operation of which runs alone.
#pragma once

#include "ProxySnapshot.h"

#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <functional>
#include <memory>
#include <mutex>

namespace ProxyScope {

// The uid whose service this is, or none for a setting of the whole machine.
using OwnerOf = std::function<std::optional<uid_t>(const QString &serviceId)>;

// For the desktops' backends: "gnome:<uid>" and "kde:<uid>" are that user's.
std::optional<uid_t> desktopOwner(const QString &serviceId);

// A share: the uid, or none for the machine's.
using Share = std::optional<uid_t>;

// The backend with only the share's services listed.
class Backend final : public ProxySettingsBackend {
public:
    Backend(ProxySettingsBackend &inner, OwnerOf ownerOf, Share share);
    void open(std::optional<uid_t> peerUid) override { m_inner.open(peerUid); }
    void tryLock() override { m_inner.tryLock(); }
    QList<NetworkService> copyServices() override;
    void setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration) override;
    void commit() override { m_inner.commit(); }
    void apply() override { m_inner.apply(); }
    void unlock() noexcept override { m_inner.unlock(); }
    ProxyConfiguration normalised(const ProxyConfiguration &configuration) const override { return m_inner.normalised(configuration); }
    QStringList awaitedPaths() const override { return m_inner.awaitedPaths(); }

private:
    ProxySettingsBackend &m_inner;
    OwnerOf m_ownerOf;
    Share m_share;
};

// The one backup file of all shares, used from their threads. Each operation holds a lock only
// for the file's own reading and writing (a root-owned file: nothing a user controls), so a
// share's replacement of its entries is one read and one write that no other share's interleaves.
class Backup {
public:
    explicit Backup(std::unique_ptr<ProxySnapshotStore> store);
    // Both throw ProxyStateError.
    ProxySnapshotSet load();
    // The entries of `share` become `entries`; every other share's stay as they are.
    void replace(const OwnerOf &ownerOf, Share share, const ProxySnapshotSet &entries);

private:
    std::mutex m_mutex;
    std::unique_ptr<ProxySnapshotStore> m_store;
};

// The backup with only the share's entries; a save keeps every other share's entries as they are.
class Store final : public ProxySnapshotStore {
public:
    Store(Backup &backup, OwnerOf ownerOf, Share share);
    ProxySnapshotSet load() override;
    void save(const ProxySnapshotSet &snapshots) override;

private:
    Backup &m_backup;
    OwnerOf m_ownerOf;
    Share m_share;
};

} // namespace ProxyScope

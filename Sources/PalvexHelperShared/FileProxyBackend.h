// The file backend: the network services in one JSON document,
//   {"services":[{"id":…,"name":…,"enabled":…,"proxies":{…}}]}
// ("proxies" absent when a service has no settings), owned by root with mode 0644, so that the application can read what the daemon wrote.
// The lock is an exclusive flock on "<document>.lock"; a commit replaces the document atomically.
#pragma once

#include "ProxySettingsBackend.h"

#include <boost/json/value.hpp>

class FileProxyBackend final : public ProxySettingsBackend {
public:
    explicit FileProxyBackend(QString path);
    ~FileProxyBackend() override;
    FileProxyBackend(const FileProxyBackend &) = delete;
    FileProxyBackend &operator=(const FileProxyBackend &) = delete;

    QString path() const { return m_path; }
    QString lockPath() const { return m_path + QStringLiteral(".lock"); }

    void open(std::optional<uid_t> peerUid) override;
    void tryLock() override;
    // Reads the document; needs neither open() nor the lock, so readers use it alone.
    QList<NetworkService> copyServices() override;
    void setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration) override;
    void commit() override;
    void apply() override { }
    void unlock() noexcept override;

private:
    [[noreturn]] void fail(const QString &path, int code) const;
    void closeLock() noexcept;

    QString m_path;
    int m_lockFd = -1;
    bool m_locked = false;
    // The document as last read, with the configurations set since; null before the first copy.
    boost::json::value m_document;
};

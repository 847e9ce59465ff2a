// Tells its owner when the profiles directory, or the directory that holds it, changed its entries,
// so that the list of profiles can be read again. Watches the two directory nodes with inotify
// (entries added, removed or renamed, the directory's own attributes, removal and renaming; never
// the contents of the files), merges a burst into one `changed` 120 ms after its last event, and
// re-arms the directory's watch when the path names another directory node (created later, or
// removed and made again). `changed` is emitted on the thread that owns the monitor (the main
// thread), once shortly after construction and once after each burst.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

#include <sys/types.h>

class QSocketNotifier;

class ProfileDirectoryMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDebounce { 120 };

    explicit ProfileDirectoryMonitor(QString directory, std::chrono::milliseconds debounce = defaultDebounce,
                                     QObject *parent = nullptr);
    ~ProfileDirectoryMonitor() override;

    QString directory() const { return m_directory; }
    // Whether the directory itself is watched now (false while it is missing or not a directory).
    bool watchingDirectory() const { return m_directoryWatch >= 0; }

Q_SIGNALS:
    void changed();

private:
    struct FileIdentity {
        dev_t device;
        ino_t inode;
        bool operator==(const FileIdentity &) const = default;
    };

    // The profiles directory is never reached through a link of its own name.
    int watch(const QString &path, bool followLink = false);
    void ensureDirectoryWatch();
    void readEvents();
    void refresh();

    QString m_directory;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    int m_parentWatch = -1;
    int m_directoryWatch = -1;
    std::optional<FileIdentity> m_identity;
    QTimer m_debounce;
};

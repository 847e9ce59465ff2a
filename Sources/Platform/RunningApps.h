// The applications the user runs now: each of the user's processes matched to the desktop entry of
// the program it runs, and the processes that live inside such an application's own directory.
#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

struct RunningApp {
    QString executablePath; // the running program, absolute
    QString executableName; // the name the program is known by (the entry's program, else the file name)
    QString name {}; // the entry's Name; empty for a process with no entry of its own
    QHash<QString, QString> localizedNames {}; // Name[<locale>]
    QString desktopId {}; // "org.example.App.desktop"; empty without an entry
    QString icon {}; // an icon name or an absolute path; may be empty
    // The directory the application is installed in, when it has one of its own (not a shared
    // directory of programs such as /usr/bin); processes under it belong to the application.
    QString installDirectory {};

    bool operator==(const RunningApp &) const = default;
};

using RunningAppList = std::shared_ptr<const QList<RunningApp>>;

class RunningAppsSource {
public:
    virtual ~RunningAppsSource() = default;
    // In a stable order: by process id. Any thread.
    virtual RunningAppList runningApps() = 0;
};

// Reads /proc and the XDG application directories. One scan is reused for `reuseFor`, so a list
// of new names costs one scan, not one per name.
class LinuxRunningApps final : public RunningAppsSource {
public:
    struct Paths {
        QString proc = QStringLiteral("/proc");
        // The "applications" directories, most important first; duplicates of a desktop id in later
        // ones are hidden by the first.
        QStringList applicationDirectories = defaultApplicationDirectories();
    };

    LinuxRunningApps() = default;
    explicit LinuxRunningApps(Paths paths, std::chrono::milliseconds reuseFor = std::chrono::seconds(2))
        : m_paths(std::move(paths))
        , m_reuseFor(reuseFor)
    {
    }

    RunningAppList runningApps() override;

    // $XDG_DATA_HOME (or ~/.local/share) and $XDG_DATA_DIRS (or /usr/local/share:/usr/share), each
    // with "/applications".
    static QStringList defaultApplicationDirectories();
    // Whether a program's directory is shared by unrelated programs, so that it is no application's own.
    static bool isSharedProgramDirectory(const QString &directory);

private:
    QList<RunningApp> scan() const;

    Paths m_paths;
    std::chrono::milliseconds m_reuseFor { std::chrono::seconds(2) };
    QMutex m_mutex;
    RunningAppList m_last;
    std::chrono::steady_clock::time_point m_scannedAt;
};

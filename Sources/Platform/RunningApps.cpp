/*
 * Lists the applications the current user is running. It reads each of the user's processes under
 * the proc directory and matches each to a parsed desktop entry. Processes with no entry whose
 * program lies under a matched application's own install directory are added as helper records.
 * scan collects the processes sorted by pid and the entries in directory order, then keeps one
 * record per desktop id. runningApps guards scan with a mutex and hands out a shared, immutable
 * list, reused until the reuse time has passed since the last scan ended.
 */
#include "RunningApps.h"

#include "DesktopEntry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Process {
    qint64 pid = 0;
    QString exe; // may be empty when the link cannot be read
    QString comm;
};

struct Entry {
    QString id;
    DesktopEntry entry;
    QString executableName;
    QString executablePath;
};

QString readLink(const QString &path)
{
    QString target = QFile::symLinkTarget(path);
    // A program replaced while it runs (an update) still names the same application.
    if (target.endsWith(u" (deleted)"_s))
        target.chop(10);
    return target;
}

QList<Process> userProcesses(const QString &proc)
{
    QList<Process> processes;
    const uid_t self = ::getuid();
    // Non-numeric entries such as "self" fail toLongLong below and are skipped.
    const QStringList names = QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        const QString directory = proc + u'/' + name;
        struct stat info {};
        // Ownership is the uid that owns the /proc/<pid> directory, compared with the real uid. A
        // process that ends between the listing and this stat fails the stat and is dropped.
        if (::stat(QFile::encodeName(directory).constData(), &info) != 0 || info.st_uid != self)
            continue;
        QFile comm(directory + u"/comm"_s);
        QString command;
        if (comm.open(QIODevice::ReadOnly))
            command = QString::fromUtf8(comm.readAll()).trimmed();
        const QString exe = readLink(directory + u"/exe"_s);
        if (exe.isEmpty() && command.isEmpty())
            continue; // a kernel thread or a process that just ended
        processes.append({ pid, exe, command });
    }
    // entryList orders names as text, so "100" would come before "99". The numeric sort gives
    // callers their stable order and makes an application's lowest pid the first one scan sees.
    std::sort(processes.begin(), processes.end(), [](const Process &a, const Process &b) { return a.pid < b.pid; });
    return processes;
}

// Desktop id → entry, the first directory winning; "a/b.desktop" under a directory is "a-b.desktop".
QList<Entry> applicationEntries(const QStringList &directories)
{
    QList<Entry> entries;
    QSet<QString> seen;
    for (const QString &directory : directories) {
        QDirIterator it(directory, { u"*.desktop"_s }, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files.append(it.next());
        // Sorting makes the winner deterministic when two files map to one id. "a-b.desktop" and
        // "a/b.desktop" both become "a-b.desktop", and '-' sorts before '/', so the flat file
        // wins.
        files.sort();
        for (const QString &file : files) {
            QString id = QDir(directory).relativeFilePath(file);
            id.replace(u'/', u'-');
            // The id counts as seen before the file is read. An unreadable, hidden or
            // non-Application file in an earlier directory therefore still hides the same id in
            // later directories.
            if (seen.contains(id))
                continue;
            seen.insert(id);
            QFile handle(file);
            if (!handle.open(QIODevice::ReadOnly))
                continue;
            // At most 1 MiB (1 << 20 bytes) of a file is parsed.
            std::optional<DesktopEntry> entry = DesktopEntry::parse(handle.read(1 << 20));
            if (!entry || entry->hidden || entry->type != u"Application"_s)
                continue;
            const QString executableName = entry->executableName();
            // An entry with no program name could never be matched, so it is dropped. Every kept
            // entry has a non-empty executableName.
            if (executableName.isEmpty())
                continue;
            entries.append({ id, *entry, executableName, entry->executablePath() });
        }
    }
    return entries;
}

// The kernel keeps only 15 bytes of a command name.
bool commandMatches(const QString &comm, const QString &executableName)
{
    // A process whose comm could not be read never matches by command.
    if (comm.isEmpty())
        return false;
    if (comm == executableName)
        return true;
    // A comm of exactly 15 characters may be cut, so it matches a longer name by prefix.
    // "gnome-system-monitor" shows up as "gnome-system-mo".
    return comm.size() == 15 && executableName.startsWith(comm);
}

// Three passes in falling strictness: exact absolute program path, then program file name, then
// command name. Within a pass the first entry in list order wins, so an earlier directory's entry
// wins.
const Entry *entryFor(const Process &process, const QList<Entry> &entries)
{
    // An empty exe gives an empty file name. Entries' names are never empty, so the second pass
    // cannot match an unreadable link.
    const QString exeName = QFileInfo(process.exe).fileName();
    for (const Entry &entry : entries)
        if (!entry.executablePath.isEmpty() && entry.executablePath == process.exe)
            return &entry;
    for (const Entry &entry : entries)
        if (entry.executableName == exeName)
            return &entry;
    // A script runs as its interpreter; its command name is the script's.
    for (const Entry &entry : entries)
        if (commandMatches(process.comm, entry.executableName))
            return &entry;
    return nullptr;
}

} // namespace

QStringList LinuxRunningApps::defaultApplicationDirectories()
{
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + u"/.local/share"_s;
    QStringList dataDirectories { home };
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    // SkipEmptyParts drops empty fields, so "::/usr/share" yields only "/usr/share".
    dataDirectories += (dirs.isEmpty() ? u"/usr/local/share:/usr/share"_s : dirs).split(u':', Qt::SkipEmptyParts);
    QStringList applications;
    for (const QString &directory : dataDirectories)
        applications.append(directory + u"/applications"_s);
    // removeDuplicates keeps the first occurrence, so importance order survives when XDG_DATA_HOME
    // also appears in XDG_DATA_DIRS.
    applications.removeDuplicates();
    return applications;
}

bool LinuxRunningApps::isSharedProgramDirectory(const QString &directory)
{
    static const QStringList shared { u"/bin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/usr/sbin"_s, u"/usr/local/bin"_s,
        u"/usr/local/sbin"_s, u"/usr/games"_s, u"/usr/local/games"_s, u"/usr/libexec"_s, u"/usr/lib"_s,
        u"/app/bin"_s, u"/snap/bin"_s, u"/"_s };
    // An empty directory counts as shared, so no application gets an empty install directory.
    return directory.isEmpty() || shared.contains(directory) || directory == QDir::homePath() + u"/bin"_s
        || directory == QDir::homePath() + u"/.local/bin"_s;
}

QList<RunningApp> LinuxRunningApps::scan() const
{
    const QList<Process> processes = userProcesses(m_paths.proc);
    const QList<Entry> entries = applicationEntries(m_paths.applicationDirectories);

    QList<RunningApp> apps;
    QHash<QString, qsizetype> listedAt;
    QList<const Process *> unmatched;
    for (const Process &process : processes) {
        const Entry *entry = entryFor(process, entries);
        if (!entry) {
            unmatched.append(&process);
            continue;
        }
        // One record per application, its first process whose program can be read: one that is
        // ending has lost its program link, and gives way to a live one.
        const auto listed = listedAt.constFind(entry->id);
        // The record is replaced only when the one already listed has no program path and this
        // process has one. Example: pid 100, which is ending and has no exe, is listed first; pid
        // 200, with "/opt/app/app", then takes its place.
        if (listed != listedAt.cend() && (!apps.at(*listed).executablePath.isEmpty() || process.exe.isEmpty()))
            continue;
        const QString directory = QFileInfo(process.exe).path();
        RunningApp app {
            .executablePath = process.exe,
            .executableName = entry->executableName,
            .name = entry->entry.name,
            .localizedNames = entry->entry.localizedNames,
            .desktopId = entry->id,
            .icon = entry->entry.icon,
            .installDirectory = process.exe.isEmpty() || isSharedProgramDirectory(directory) ? QString() : directory,
        };
        if (listed != listedAt.cend()) {
            apps[*listed] = std::move(app);
        } else {
            // listedAt maps a desktop id to that record's index in apps.
            listedAt.insert(entry->id, apps.size());
            apps.append(std::move(app));
        }
    }

    // Helpers an application starts from its own directory count as part of it.
    const qsizetype matched = apps.size();
    QSet<QString> listedPaths;
    for (const Process *process : unmatched) {
        // listedPaths gives one record per helper program, however many processes run it.
        if (process->exe.isEmpty() || listedPaths.contains(process->exe))
            continue;
        for (qsizetype i = 0; i < matched; ++i) {
            const QString &root = apps[i].installDirectory;
            // The trailing '/' keeps "/opt/app" from claiming "/opt/application/x".
            if (!root.isEmpty() && process->exe.startsWith(root + u'/')) {
                listedPaths.insert(process->exe);
                apps.append(RunningApp {
                    .executablePath = process->exe,
                    .executableName = QFileInfo(process->exe).fileName(),
                });
                break;
            }
        }
    }
    return apps;
}

RunningAppList LinuxRunningApps::runningApps()
{
    QMutexLocker locker(&m_mutex);
    // A null m_last forces the first scan. The mutex makes concurrent callers wait for one scan
    // and then share it. Callers keep their own pointer, so a later scan never changes a list
    // already handed out.
    if (!m_last || std::chrono::steady_clock::now() - m_scannedAt >= m_reuseFor) {
        m_last = std::make_shared<const QList<RunningApp>>(scan());
        // Reused from the scan's end: a scan slowed past the reuse time by a busy machine must not
        // make every call after it scan again.
        m_scannedAt = std::chrono::steady_clock::now();
    }
    return m_last;
}

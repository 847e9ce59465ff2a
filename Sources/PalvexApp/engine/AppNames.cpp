/*
 * Maps a process name to the name and icon of the running application it belongs to. `snapshot()`
 * works out, for the current list of running applications, the outermost application whose install
 * directory holds each one's program, and which applications are top-level. `application()` looks
 * for the process among the top-level entries first, then among all of them. `resolve()` picks the
 * name in the interface language, and `display()` and `icon()` cache one answer per process name.
 * Both public methods rebuild the snapshot only while holding `m_mutex`.
 */
#include "engine/AppNames.h"

#include "Platform/Localization.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace {

// Executables of one or two characters are too easily a prefix of something else.
constexpr qsizetype shortestMatchedExecutable = 3;

// Each list is tried in order and the first non-empty name wins, so "zh_CN" is preferred over
// "zh_Hans" and "zh".
const QStringList englishKeys { u"en"_s, u"en_US"_s };
const QStringList chineseKeys { u"zh_CN"_s, u"zh_Hans"_s, u"zh"_s };

// Only code points from U+4E00 through U+9FFF count, and a single one is enough.
bool hasChinese(const QString &text)
{
    for (const char32_t c : text.toUcs4())
        if (c >= 0x4E00 && c <= 0x9FFF)
            return true;
    return false;
}

// An empty value counts as missing, so the next key is tried.
std::optional<QString> localizedName(const RunningApp &app, const QStringList &keys)
{
    for (const QString &key : keys) {
        const QString value = app.localizedNames.value(key);
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

// The path must lie strictly below the directory. For example, "/opt/app" holds "/opt/app/bin/x",
// but it does not hold "/opt/application/x" or "/opt/app" itself. An empty directory holds
// nothing.
bool contains(const QString &directory, const QString &path)
{
    return !directory.isEmpty() && path.size() > directory.size() && path.startsWith(directory)
        && path[directory.size()] == u'/';
}

} // namespace

const QString AppNames::unknownName = u"未识别应用"_s;
const QString AppNames::fallbackIcon = u"app.dashed"_s;

AppNames::AppNames(std::shared_ptr<RunningAppsSource> source, Options options)
    : m_source(std::move(source))
    , m_options(std::move(options))
{
}

AppNames &AppNames::shared()
{
    // This function-local static is built on the first call, and C++ makes that initialisation
    // happen once, even across threads.
    static AppNames names(std::make_shared<LinuxRunningApps>());
    return names;
}

bool AppNames::isEnglish() const
{
    // A value set in `Options` wins over the platform's language.
    return m_options.english.value_or(Localization::isEnglish());
}

bool AppNames::isSystem(const RunningApp &app) const
{
    // Empty prefixes are skipped, because every id starts with the empty string.
    for (const QString &prefix : m_options.systemPrefixes)
        if (!prefix.isEmpty() && app.desktopId.startsWith(prefix))
            return true;
    return false;
}

const AppNames::Snapshot &AppNames::snapshot()
{
    // A null list is treated as empty. The comparison below is by pointer, so a new list with the
    // same contents still causes a rebuild.
    RunningAppList apps = m_source->runningApps();
    if (!apps)
        apps = std::make_shared<const QList<RunningApp>>();
    if (apps == m_snapshot.apps)
        return m_snapshot;

    // The outermost application of each: the one with the shortest own directory that holds its
    // program. An application held by none, or only by itself, is top-level.
    Snapshot next { apps, std::vector<int>(apps->size(), -1), {} };
    for (qsizetype i = 0; i < apps->size(); ++i) {
        const QString &path = apps->at(i).executablePath;
        int best = -1;
        for (qsizetype j = 0; j < apps->size(); ++j) {
            const QString &root = apps->at(j).installDirectory;
            if (!contains(root, path))
                continue;
            // The comparison is strict, so between equally long directories the one found first is
            // kept.
            if (best < 0 || root.size() < apps->at(best).installDirectory.size())
                best = int(j);
        }
        next.outermost[i] = best;
        // For example, suppose A is installed in /opt/a with program /opt/a/a, and B is installed
        // in /opt/a/lib with program /opt/a/lib/b. Then B's outermost is A and B is not top-level.
        // A holds its own program, so A is top-level.
        if (best < 0 || best == i || apps->at(best).installDirectory == apps->at(i).installDirectory)
            next.topLevel.push_back(int(i));
    }
    m_snapshot = std::move(next);
    return m_snapshot;
}

int AppNames::application(const QString &process, const Snapshot &snapshot) const
{
    const QList<RunningApp> &apps = *snapshot.apps;

    int chosen = -1;
    for (const int index : snapshot.topLevel) {
        const RunningApp &app = apps[index];
        const QString &executable = app.executableName;
        if (executable.size() < shortestMatchedExecutable)
            continue;
        // A process named after its application's program plus further words belongs to it.
        const bool matches = executable == process
            || (process.size() > executable.size() && process.startsWith(executable)
                && process[executable.size()] == u' ')
            || (!app.name.isEmpty() && app.name == process);
        // The longest matching program wins. For the process "code helper x", the program "code
        // helper" beats "code". Ties keep the earlier top-level entry.
        if (matches && (chosen < 0 || executable.size() > apps[chosen].executableName.size()))
            chosen = index;
    }
    if (chosen >= 0)
        return chosen;

    // This fallback accepts only exact matches on the program or the name, in list order. An
    // application nested inside a top-level one yields that top-level one.
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const RunningApp &app = apps[i];
        if (app.executableName != process && (app.name.isEmpty() || app.name != process))
            continue;
        const int outer = snapshot.outermost[i];
        if (outer >= 0 && outer != i && std::find(snapshot.topLevel.begin(), snapshot.topLevel.end(), outer)
                != snapshot.topLevel.end())
            return outer;
        return int(i);
    }
    return -1;
}

std::optional<QString> AppNames::resolve(const QString &process)
{
    const Snapshot &apps = snapshot();
    const int index = application(process, apps);
    if (index < 0)
        return std::nullopt;
    const RunningApp &app = apps.apps->at(index);

    const QString base = !app.name.isEmpty() ? app.name : process;
    const QString english = localizedName(app, englishKeys).value_or(base);
    // System applications, and everything in English, get the English name. Otherwise a distinct
    // Chinese localisation comes first, then a base name in Chinese.
    if (isEnglish())
        return english;
    if (!isSystem(app)) {
        if (const auto chinese = localizedName(app, chineseKeys); chinese && *chinese != english && hasChinese(*chinese))
            return *chinese;
        if (hasChinese(base))
            return base;
    }
    return english;
}

QString AppNames::display(const std::optional<QString> &process)
{
    // This answer is neither cached nor taken under the lock.
    if (!process || process->isEmpty())
        return Localization::translate(unknownName);
    QMutexLocker locker(&m_mutex);
    if (const auto cached = m_names.constFind(*process); cached != m_names.cend())
        return *cached;
    // A process that matches nothing is cached under its own name for good.
    const QString name = resolve(*process).value_or(*process);
    m_names.insert(*process, name);
    return name;
}

QString AppNames::icon(const std::optional<QString> &process)
{
    QMutexLocker locker(&m_mutex);
    if (!process) {
        // This is filled once and always holds `fallbackIcon`.
        if (!m_absentIcon)
            m_absentIcon = fallbackIcon;
        return *m_absentIcon;
    }
    if (const auto cached = m_icons.constFind(*process); cached != m_icons.cend())
        return *cached;
    const Snapshot &apps = snapshot();
    const int index = application(*process, apps);
    // A matched application without an icon also gets `fallbackIcon`.
    const QString icon = index >= 0 && !apps.apps->at(index).icon.isEmpty() ? apps.apps->at(index).icon : fallbackIcon;
    m_icons.insert(*process, icon);
    return icon;
}

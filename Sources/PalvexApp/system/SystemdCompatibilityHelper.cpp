#include "system/SystemdCompatibilityHelper.h"

#include "system/HelperClient.h"
#include "system/UnitFile.h"

#include "Platform/PrivilegedRunner.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString daemonPlaceholder = u"@PALVEX_HELPER_EXEC@"_s;
const QString environmentPlaceholder = u"@PALVEX_HELPER_ENVIRONMENT@"_s;

QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// Root's, not writable by group or others; executables with u+x, other files world-readable.
bool protectedFile(const QString &path, bool executable)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
        return false;
    return executable ? (st.st_mode & S_IXUSR) != 0 : (st.st_mode & S_IROTH) != 0;
}

// The value of a unit line as systemd reads it: quotes and escapes removed, "%%" back to "%".
QString unitUnquoted(QString value)
{
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
        QString out;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == u'\\' && i + 2 < value.size())
                ++i;
            out += value[i];
        }
        value = out;
    }
    return value.replace(u"%%"_s, u"%"_s);
}

// The bundle's templates of one kind: name → content.
QList<std::pair<QString, QByteArray>> templates(const QString &directory)
{
    QList<std::pair<QString, QByteArray>> found;
    const QDir dir(directory);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            found.append({ name, file.readAll() });
    }
    return found;
}

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace

namespace InstallScript {

QString quoted(const QString &text)
{
    QString out = text;
    out.replace(u"'"_s, u"'\\''"_s);
    return u'\'' + out + u'\'';
}

QString unitQuoted(const QString &text)
{
    QString out = text;
    out.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s).replace(u"%"_s, u"%%"_s);
    return u'"' + out + u'"';
}

} // namespace InstallScript

using InstallScript::quoted;

QString InstallLocations::serviceUnit() const
{
    return unitDirectory + u'/' + PalvexHelperInfo::serviceUnitName;
}

QString InstallLocations::socketUnit() const
{
    return unitDirectory + u'/' + PalvexHelperInfo::socketUnitName;
}

InstallLocations InstallLocations::forApplication(const AppPaths &paths, const QString &bundle)
{
    InstallLocations locations;
    locations.bundle = resolved(bundle);
    locations.installPrefix = paths.installPrefix;
    locations.helperDirectory = paths.helperInstallDirectory;
    locations.unitDirectory = paths.systemdUnitDirectory;
    locations.polkitDirectory = paths.polkitRulesDirectory;
    locations.polkitActionsDirectory = paths.polkitActionsDirectory;
    locations.temporaryRoot = QDir::tempPath();
    return locations;
}

ServiceResult<InstallPlan> InstallPlan::make(const InstallLocations &l, const QString &daemonDigest,
    const QString &coreDigest, const QString &clientDigest, const QString &stageId, const QString &temporaryDirectory,
    const QString &templatesFrom)
{
    const QString templateBundle = templatesFrom.isEmpty() ? l.bundle : templatesFrom;
    const ServiceError invalid { InstallerTexts::invalidParameters };
    for (const QString &digest : { daemonDigest, coreDigest, clientDigest }) {
        if (!PalvexHelperInfo::pinnedRequirement(digest))
            return invalid;
    }
    const QUuid stage = QUuid::fromString(stageId);
    if (stage.isNull() || stage.toString(QUuid::WithoutBraces) != stageId.toLower())
        return invalid;
    const QString stageDirectory = l.helperDirectory + u"/.install-"_s + stageId;
    // The stage path stands outside quotes when the trap runs: it must hold no blank or quote.
    if (stageDirectory.contains(u' ') || stageDirectory.contains(u'\'') || stageDirectory.contains(u'"'))
        return invalid;
    for (const QString &path : { l.bundle, l.helperDirectory, l.unitDirectory, l.polkitDirectory, l.polkitActionsDirectory, l.systemctl, temporaryDirectory }) {
        if (hasLineBreak(path))
            return invalid;
    }

    InstallPlan plan;
    const QString environment = QStringList {
        u"Environment="_s + InstallScript::unitQuoted(u"PALVEX_HELPER_CORE="_s + l.installedCore()),
        u"Environment="_s + InstallScript::unitQuoted(u"PALVEX_HELPER_CLIENT="_s + l.applicationExecutable()),
        u"Environment="_s + InstallScript::unitQuoted(u"PALVEX_HELPER_CLIENT_CDHASH="_s + clientDigest),
        u"Environment="_s + InstallScript::unitQuoted(u"PALVEX_HELPER_PROXY_BACKEND=gnome"_s),
    }.join(u'\n');
    for (const auto &[name, content] : templates(templateBundle + u"/Resources/systemd"_s)) {
        QString text = QString::fromUtf8(content);
        text.replace(daemonPlaceholder, InstallScript::unitQuoted(l.installedDaemon()));
        text.replace(environmentPlaceholder, environment);
        plan.files.append({ name, l.unitDirectory + u'/' + name, text.toUtf8() });
    }
    for (const auto &[name, content] : templates(templateBundle + u"/Resources/polkit"_s))
        plan.files.append({ name, l.polkitDirectory + u'/' + name, content });
    if (!l.polkitActionsDirectory.isEmpty())
        for (const auto &[name, content] : templates(templateBundle + u"/Resources/polkit-actions"_s))
            plan.files.append({ name, l.polkitActionsDirectory + u'/' + name, content });
    for (const File &file : plan.files) {
        if (hasLineBreak(file.name))
            return invalid;
    }

    const QString systemctl = quoted(l.systemctl);
    const QString S = stageDirectory;
    QStringList lines { u"set -eu"_s };
    lines << u"/usr/bin/test ! -L "_s + quoted(l.helperDirectory) << u"/usr/bin/test ! -L "_s + quoted(l.installedDaemon())
          << u"/usr/bin/test ! -L "_s + quoted(l.installedCore());
    for (const File &file : plan.files)
        lines << u"/usr/bin/test ! -L "_s + quoted(file.target);
    lines << u"/usr/bin/install -d -o root -g root -m 755 "_s + quoted(l.helperDirectory)
          << u"/usr/bin/install -d -o root -g root -m 700 "_s + quoted(S)
          << u"trap '/bin/rm -rf "_s + quoted(S) + u"' EXIT"_s
          << u"/usr/bin/install -o root -g root -m 500 "_s + quoted(l.bundleDaemon()) + u' ' + quoted(S + u"/PalvexHelper"_s)
          // The tunnel unit runs the core as its user, who must be able to execute (not read) it.
          << u"/usr/bin/install -o root -g root -m 511 "_s + quoted(l.bundleCore()) + u' ' + quoted(S + u"/palvex"_s);
    for (const File &file : plan.files)
        lines << u"/usr/bin/install -o root -g root -m 644 "_s + quoted(temporaryDirectory + u'/' + file.name) + u' '
                + quoted(S + u'/' + file.name);
    lines << u"/usr/bin/test \"$(/usr/bin/sha256sum "_s + quoted(S + u"/PalvexHelper"_s) + u" | /usr/bin/cut -c1-40)\" = "_s
                + quoted(daemonDigest)
          << u"/usr/bin/test \"$(/usr/bin/sha256sum "_s + quoted(S + u"/palvex"_s) + u" | /usr/bin/cut -c1-40)\" = "_s
                + quoted(coreDigest);
    for (const File &file : plan.files) {
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex());
        lines << u"/usr/bin/test \"$(/usr/bin/sha256sum "_s + quoted(S + u'/' + file.name) + u" | /usr/bin/cut -c1-64)\" = "_s
                + quoted(digest);
    }
    lines << systemctl + u" disable --now "_s + PalvexHelperInfo::socketUnitName + u' ' + PalvexHelperInfo::serviceUnitName
                + u" || true"_s
          << u"/bin/mv -f "_s + quoted(S + u"/PalvexHelper"_s) + u' ' + quoted(l.installedDaemon())
          << u"/bin/mv -f "_s + quoted(S + u"/palvex"_s) + u' ' + quoted(l.installedCore());
    for (const File &file : plan.files)
        lines << u"/bin/mv -f "_s + quoted(S + u'/' + file.name) + u' ' + quoted(file.target);
    lines << systemctl + u" daemon-reload"_s << systemctl + u" enable --now "_s + PalvexHelperInfo::socketUnitName
          << systemctl + u" enable "_s + PalvexHelperInfo::serviceUnitName;
    plan.script = lines.join(u'\n');
    return plan;
}

ServiceResult<InstallPlan> InstallPlan::forBundle(const InstallLocations &l, const QString &source,
    const QString &temporaryDirectory)
{
    const std::optional<QString> daemonDigest = PalvexHelperInfo::fileDigest(source + u"/bin/PalvexHelper"_s);
    const std::optional<QString> coreDigest = PalvexHelperInfo::fileDigest(source + u"/Resources/palvex"_s);
    const std::optional<QString> clientDigest = PalvexHelperInfo::fileDigest(source + u"/bin/Palvex"_s);
    if (!daemonDigest || !coreDigest || !clientDigest)
        return ServiceError { InstallerTexts::unreadable };
    return make(l, *daemonDigest, *coreDigest, *clientDigest, QUuid::createUuid().toString(QUuid::WithoutBraces),
        temporaryDirectory, source);
}

ServiceResult<> InstallPlan::writeFiles(const QString &temporaryDirectory) const
{
    for (const File &file : files) {
        QSaveFile out(temporaryDirectory + u'/' + file.name);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.content) != file.content.size() || !out.commit())
            return ServiceError { out.errorString() };
    }
    return {};
}

SystemdCompatibilityHelper::SystemdCompatibilityHelper(InstallLocations locations, HelperClient &client,
    PrivilegedRunner &privileged, std::function<QCoro::Task<ServiceResult<>>()> unregisterManaged)
    : m_locations(std::move(locations))
    , m_client(client)
    , m_privileged(privileged)
    , m_unregisterManaged(std::move(unregisterManaged))
{
}

bool SystemdCompatibilityHelper::installed() const
{
    const InstallLocations &l = m_locations;
    if (!protectedFile(l.serviceUnit(), false) || !protectedFile(l.socketUnit(), false)
        || !protectedFile(l.installedDaemon(), true) || !protectedFile(l.installedCore(), true))
        return false;
    const std::optional<UnitFile> service = UnitFile::read(l.serviceUnit());
    if (!service)
        return false;
    const std::optional<QString> exec = service->value(u"Service"_s, u"ExecStart"_s);
    if (!exec || unitUnquoted(*exec) != l.installedDaemon())
        return false;
    QHash<QString, QString> environment;
    for (const QString &line : service->values(u"Service"_s, u"Environment"_s)) {
        const QString assignment = unitUnquoted(line);
        const qsizetype equals = assignment.indexOf(u'=');
        if (equals > 0)
            environment.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    return environment.value(u"PALVEX_HELPER_CORE"_s) == l.installedCore()
        && PalvexHelperInfo::pinnedRequirement(environment.value(u"PALVEX_HELPER_CLIENT_CDHASH"_s)).has_value();
}

QCoro::Task<ServiceResult<>> SystemdCompatibilityHelper::install()
{
    const InstallLocations &l = m_locations;
    if (resolved(l.bundle) != resolved(l.installPrefix))
        co_return ServiceError { InstallerTexts::wrongLocation };

    const QString temporary = l.temporaryRoot + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(temporary) || !QFile::setPermissions(temporary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        QDir(temporary).removeRecursively();
        co_return ServiceError { u"cannot create "_s + temporary };
    }
    const ServiceResult<InstallPlan> plan = InstallPlan::forBundle(l, l.bundle, temporary);
    if (!plan) {
        QDir(temporary).removeRecursively();
        co_return plan.error();
    }
    const ServiceResult<> written = plan->writeFiles(temporary);
    if (!written) {
        QDir(temporary).removeRecursively();
        co_return written.error();
    }
    ServiceResult<> outcome;
    if (m_unregisterManaged) {
        ServiceResult<> unregistered = co_await m_unregisterManaged();
        outcome = std::move(unregistered);
    }
    if (outcome) {
        const QStringList command { u"/bin/sh"_s, u"-c"_s, plan->script };
        const ServiceResult<QString> ran = co_await m_privileged.run(command);
        if (!ran)
            outcome = ran.error();
    }
    if (outcome) {
        ServiceResult<> answered = co_await m_client.checkReady();
        outcome = std::move(answered);
    }
    QDir(temporary).removeRecursively();
    co_return outcome;
}

QCoro::Task<ServiceResult<>> SystemdCompatibilityHelper::uninstall()
{
    if (!installed())
        co_return ServiceResult<> {};
    if (m_unregisterManaged) {
        const ServiceResult<> unregistered = co_await m_unregisterManaged();
        if (!unregistered)
            co_return unregistered;
    }
    const InstallLocations &l = m_locations;
    // Every unit and rule the install rendered from the bundle (the tunnel's template too), and the
    // daemon's own two units even if this bundle no longer carries them.
    QStringList targets { quoted(l.serviceUnit()), quoted(l.socketUnit()) };
    for (const auto &[name, content] : templates(l.bundle + u"/Resources/systemd"_s)) {
        const QString target = quoted(l.unitDirectory + u'/' + name);
        if (!targets.contains(target))
            targets << target;
    }
    for (const auto &[name, content] : templates(l.bundle + u"/Resources/polkit"_s))
        targets << quoted(l.polkitDirectory + u'/' + name);
    if (!l.polkitActionsDirectory.isEmpty())
        for (const auto &[name, content] : templates(l.bundle + u"/Resources/polkit-actions"_s))
            targets << quoted(l.polkitActionsDirectory + u'/' + name);
    const QString systemctl = quoted(l.systemctl);
    const QString script = QStringList {
        u"set -eu"_s,
        systemctl + u" disable --now "_s + PalvexHelperInfo::socketUnitName + u' ' + PalvexHelperInfo::serviceUnitName + u" || true"_s,
        u"/bin/rm -f "_s + targets.join(u' '),
        systemctl + u" daemon-reload"_s,
        u"/bin/rm -rf "_s + quoted(l.helperDirectory),
    }.join(u'\n');
    const QStringList command { u"/bin/sh"_s, u"-c"_s, script };
    const ServiceResult<QString> ran = co_await m_privileged.run(command);
    if (!ran)
        co_return ran.error();
    co_return ServiceResult<> {};
}

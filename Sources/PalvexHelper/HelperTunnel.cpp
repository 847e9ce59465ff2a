/*
 * Runs the tunnel unit's main process for a named user, replacing itself with the core when every
 * check passes. It turns the name into an account, reads a small JSON file as that user, then
 * reads the profile that file names and checks any token or state directories against the user's
 * uid. It opens the core, validates it through that descriptor, and builds the core's environment.
 * For an enhanced-mode profile it also needs a free capture device and polkit's consent. The first
 * failing step writes one line to stderr and ends the run with status 1.
 */
#include "HelperTunnel.h"

#include "CaptureDevice.h"
#include "CoreLaunch.h"
#include "CoreStaging.h"
#include "EnhancedModeAuthority.h"
#include "PolkitClient.h"
#include "UserFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HelperTunnel {

namespace {

// Turns a path into the local 8-bit file-name encoding that the C calls below expect.
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Writes "tunnel: <line>" to stderr and flushes it at once, then returns 1 so that callers can
// write `return refuse(...)` as run's exit status.
int refuse(const QString &line)
{
    const QByteArray bytes = QStringLiteral("tunnel: %1\n").arg(line).toUtf8();
    ::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    ::fflush(stderr);
    return 1;
}

// The saved configuration: a regular file of the user, not a link, at most 64 KiB, read with the
// user's rights (root never opens a path of the user's).
std::optional<TunnelConfig> readConfig(const QString &path, const CoreLaunch::Account &account, const UserFiles::ReadOptions &options, QString *error)
{
    // Asks for one byte more than the limit, so that an over-long file shows up as more than
    // kMaxConfigSize bytes and is refused below; a 65537-byte file yields 65537 > 65536.
    const UserFiles::ReadResult read = UserFiles::readAsUser(path, account, kMaxConfigSize + 1, options);
    const std::optional<QByteArray> &bytes = read.content;
    // A read that got no answer is reported before the content is looked at, with its cause
    // described against the configured limit.
    if (read.unanswered) {
        *error = QStringLiteral("refused configuration: reading %1 as the user %2").arg(path, UserWait::describe(*read.unanswered, options.limit));
        return std::nullopt;
    }
    if (!bytes) {
        *error = QStringLiteral("refused configuration: %1 is not a regular file of the user").arg(path);
        return std::nullopt;
    }
    *error = QStringLiteral("refused configuration: %1 is not a valid tunnel configuration").arg(path);
    if (bytes->size() > kMaxConfigSize)
        return std::nullopt;
    auto config = parseConfig(QByteArrayView(*bytes));
    if (config)
        error->clear();
    return config;
}

} // namespace

// Parses with an error code instead of exceptions, so bad JSON or a top-level non-object gives
// nullopt. {"configPath":"/a","tokenDir":null} gives configPath "/a" and no directories, while
// {"configPath":""} or {"configPath":"/a","tokenDir":5} gives nullopt.
std::optional<TunnelConfig> parseConfig(QByteArrayView bytes)
{
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(std::string_view(bytes.data(), size_t(bytes.size())), ec);
    if (ec || !value.is_object())
        return std::nullopt;
    const boost::json::object &object = value.as_object();
    // `ok` accumulates across all three calls. An absent or null member fails only when required;
    // a non-string, empty or NUL-holding member always fails.
    auto text = [&object](const char *key, bool required, bool *ok) -> std::optional<QString> {
        const boost::json::value *member = object.if_contains(key);
        if (!member || member->is_null()) {
            *ok = *ok && !required;
            return std::nullopt;
        }
        // A path is checked and used as one C string: a NUL would end it early.
        if (!member->is_string() || member->as_string().empty() || member->as_string().find('\0') != boost::json::string::npos) {
            *ok = false;
            return std::nullopt;
        }
        const boost::json::string &s = member->as_string();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    };
    bool ok = true;
    TunnelConfig config;
    const auto configPath = text("configPath", true, &ok);
    config.tokenDir = text("tokenDir", false, &ok);
    config.stateHome = text("stateHome", false, &ok);
    // configPath is tested as well so that the dereference below never meets nullopt.
    if (!ok || !configPath)
        return std::nullopt;
    config.configPath = *configPath;
    return config;
}

bool isValidUserName(const QString &name)
{
    // Anchored and needing at least one character: an empty name, or one holding '/' or a space,
    // fails.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return allowed.match(name).hasMatch();
}

// A non-empty override wins; otherwise uid 1000 gives /run/user/1000/palvex/tunnel.json.
QString configPath(const QProcessEnvironment &env, uid_t uid)
{
    const QString overridden = env.value(QStringLiteral("PALVEX_HELPER_TUNNEL_CONFIG"));
    if (!overridden.isEmpty())
        return overridden;
    return QStringLiteral("/run/user/%1/palvex/tunnel.json").arg(uid);
}

int run(const QString &user, const HelperSettings &settings)
{
    if (!isValidUserName(user))
        return refuse(QStringLiteral("refused user name: %1").arg(user));
    const std::optional<CoreLaunch::Account> account = CoreLaunch::accountNamed(encoded(user));
    if (!account)
        return refuse(QStringLiteral("no such user: %1").arg(user));
    const uid_t uid = account->uid;

    QString error;
    UserFiles::ReadOptions options;
    options.limit = settings.userChildLimit;
    // True only when the setting is exactly "reader:<uid>", e.g. "reader:1000" for uid 1000; it is
    // passed on to both reads as the user.
    options.stopChild = settings.stopChild == QStringLiteral("reader:%1").arg(uid);
    const auto config = readConfig(configPath(settings.env, uid), *account, options, &error);
    if (!config)
        return refuse(error);
    // The profile is read as the user with the same options, up to kProfileReadLimit.
    const UserFiles::ReadResult read = UserFiles::readAsUser(config->configPath, *account, UserFiles::kProfileReadLimit, options);
    const std::optional<QByteArray> &profile = read.content;
    if (read.unanswered)
        return refuse(QStringLiteral("refused profile: reading %1 as the user %2")
                          .arg(config->configPath, UserWait::describe(*read.unanswered, options.limit)));
    if (!profile)
        return refuse(QStringLiteral("refused profile: %1 is not a regular file of the user").arg(config->configPath));
    // Each directory is checked only when the configuration names it.
    if (config->tokenDir && !UserFiles::isUsersDirectory(*config->tokenDir, uid))
        return refuse(QStringLiteral("refused token directory: %1 is not a directory of the user").arg(*config->tokenDir));
    if (config->stateHome && !UserFiles::isUsersDirectory(*config->stateHome, uid))
        return refuse(QStringLiteral("refused state directory: %1 is not a directory of the user").arg(*config->stateHome));

    // The core is checked through the descriptor it is then run from: nothing can be swapped in
    // between the check and the exec.
    const int coreFd = ::open(encoded(settings.coreBinary).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (coreFd < 0)
        return refuse(QStringLiteral("refused core: core signature could not be read"));
    // validateCore yields a reason when the core does not match the embedded digests, and nothing
    // when it does.
    if (const auto invalid = CoreStaging::validateCore(coreFd, CoreStaging::embeddedCoreDigests()))
        return refuse(QStringLiteral("refused core: ") + *invalid);

    // The token and state variables are added only for directories that were configured and passed
    // the checks above.
    QProcessEnvironment env = CoreLaunch::coreEnvironment(settings.env);
    if (config->tokenDir)
        env.insert(QStringLiteral("PALVEX_API_TOKEN_DIR"), *config->tokenDir);
    if (config->stateHome)
        env.insert(QStringLiteral("XDG_STATE_HOME"), *config->stateHome);
    // Only an enhanced-mode profile gets CAP_NET_ADMIN, once polkit authorises it for the user's
    // session (the unit's start was authorised too: its rule lets an active local user start
    // their own unit, anyone else needs an administrator).
    const CoreLaunch::Privilege privilege = UserFiles::enhancedMode(*profile) ? CoreLaunch::Privilege::networkAdmin : CoreLaunch::Privilege::none;
    // One capture per machine: the daemon's core or another unit's may hold it.
    if (privilege == CoreLaunch::Privilege::networkAdmin) {
        // The capture device is checked before polkit is asked, so a busy device is refused
        // without an authorisation round.
        if (const auto holder = CaptureDevice::holder(settings.captureDevice))
            return refuse(EnhancedModeAuthority::inUseRefusal(*holder));
        if (const auto refused = EnhancedModeAuthority::authorizeUser(PolkitClient(settings), uid, settings.polkitDeadline))
            return refuse(*refused);
    }
    // The core gets the arguments "run <configPath>" and starts in the folder that holds the
    // profile.
    const CoreLaunch::Plan plan(*account, coreFd, { QStringLiteral("run"), config->configPath }, env,
                                QFileInfo(config->configPath).absolutePath(), privilege);
    // exec returns only on failure, which is reported on stderr before the status 1.
    const CoreLaunch::Plan::Failure failure = plan.exec();
    CoreLaunch::reportFailure(STDERR_FILENO, "tunnel: can't run the core: ", failure);
    return 1;
}

} // namespace HelperTunnel

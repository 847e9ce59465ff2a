// Makes sure the daemon can be used before a privileged action: the application runs from a
// bundle that carries it, it is installed (or registered), and it answers as root with this
// application's protocol. Lives on the main thread; its two flags are only touched there.
#pragma once

#include "system/HelperStatus.h"

#include "Platform/ServiceResult.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class CompatibilityHelper;
class DaemonService;
class HelperClient;

namespace ReadinessTexts {
inline const QString notBundled = QStringLiteral("not running from Palvex.app");
inline const QString installCompatibility = QStringLiteral("请安装兼容辅助程序，首次安装需要一次管理员授权，之后切换无需重复输入密码");
inline const QString stillUnavailable = QStringLiteral("辅助程序注册后仍不可用，请重试或重新安装 Palvex.app");
inline const QString approve = QStringLiteral("请在系统设置 › 通用 › 登录项与扩展中批准 Palvex 辅助程序，然后重试，批准后无需每次输入密码");
inline const QString unavailablePrefix = QStringLiteral("辅助程序不可用：");
inline const QString unavailableSuffix = QStringLiteral("，请从已安装的 Palvex.app 运行，并在设置中修复辅助程序");
inline const QString runInstalled = QStringLiteral("请从已安装的 Palvex.app 运行");
inline const QString installLimit = QStringLiteral("兼容辅助程序安装未完成或仍不可用，请在设置的「代理辅助程序」中点击修复");
inline const QString reregisteredButFailing = QStringLiteral("辅助程序已重新注册，但仍无法启动，请在设置中修复辅助程序");
inline const QString repairInstalled = QStringLiteral("请从已安装的 Palvex.app 修复辅助程序");
inline const QString installFirst = QStringLiteral("请先将 Palvex 安装到应用程序文件夹，再修复辅助程序");
// Then, on a line of its own, the command that starts the installed daemon.
inline const QString notRunning = QStringLiteral("辅助程序没有运行：请在终端以管理员身份运行下面的命令启动它，然后重试");
inline const QString unregisterTimedOut = QStringLiteral("注销旧辅助程序超时，请重新打开应用后重试");
} // namespace ReadinessTexts

struct HelperReadinessDurations {
    std::chrono::milliseconds unregisterTimeout { 5000 };
};

class HelperReadiness final : public QObject {
    Q_OBJECT
public:
    struct Readiness {
        enum class Kind { ready, needsApproval, unavailable };
        Kind kind = Kind::unavailable;
        QString reason; // unavailable only

        static Readiness ready() { return { Kind::ready, {} }; }
        static Readiness needsApproval() { return { Kind::needsApproval, {} }; }
        static Readiness unavailable(QString reason) { return { Kind::unavailable, std::move(reason) }; }
        // "ready", "needsApproval" or unavailable("reason"), as the command line prints it.
        QString describe() const;
        bool operator==(const Readiness &) const = default;
    };

    using Durations = HelperReadinessDurations;

    HelperReadiness(HelperClient &client, DaemonService &service, CompatibilityHelper &compatibility,
        QString bundleDirectory, QString installPrefix, Durations durations = Durations(), QObject *parent = nullptr);

    // <bundle>/Resources/systemd holds the daemon's two unit templates, readable as unit files, and
    // <bundle>/bin/PalvexHelper is an executable regular file.
    static bool bundled(const QString &bundleDirectory);
    // The application's bundle: the directory above its executable's, resolved.
    static QString applicationBundle();

    bool isBundled() const { return bundled(m_bundle); }
    QString bundleDirectory() const { return m_bundle; }

    // Synchronous, any thread; may register the daemon service.
    Readiness prepare();
    QCoro::Task<ServiceResult<>> requireReady();
    // Returns once the daemon answers checkReady; installs it at most once per run on its own.
    QCoro::Task<ServiceResult<>> ensureReady();
    QCoro::Task<ServiceResult<>> repairRegistration();
    QCoro::Task<ServiceResult<>> unregisterManagedService();

    // The prompt a daemon problem calls for now; none when nothing blocks.
    std::optional<HelperStatus> blockingState() const;
    // notRunning when the daemon is installed, no service manager starts it and nothing listens on
    // its socket (whether the files are this bundle's decides if a reinstall would change
    // anything); none otherwise. Reads files and tries the socket: off the main thread.
    std::optional<HelperStatus> notRunningState() const;

    bool recentlyReady() const { return m_recentlyReady; }
    bool compatibilityInstallAttempted() const { return m_compatibilityInstallAttempted; }

    HelperClient &client() const { return m_client; }
    DaemonService &service() const { return m_service; }
    CompatibilityHelper &compatibility() const { return m_compatibility; }

    // Installs the daemon's units (once per process); `Palvex --helper register` runs it as root.
    QCoro::Task<ServiceResult<>> install();

private:

    HelperClient &m_client;
    DaemonService &m_service;
    CompatibilityHelper &m_compatibility;
    QString m_bundle;
    QString m_installPrefix;
    Durations m_durations;
    bool m_recentlyReady = false;
    bool m_compatibilityInstallAttempted = false;
};

// Our own update engine: reads the appcast, offers the highest newer build, downloads its archive
// into the cache (https only; plain http only to a loopback address; bounded size), checks the
// archive's SHA-256 against the feed, lists the archive before unpacking it (no absolute names, no
// "..", no links or special files), unpacks it into a staging directory that must hold the
// application and the core, and hands the staged bundle to the installer.
//
// The feed's digest proves the archive is the one the feed names, not who published it:
// authenticity rests on https to the feed's host.
#pragma once

#include "shell/UpdateEngine.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>

class Defaults;
class QNetworkReply;
class QProcess;

// Puts a staged bundle in place of the running one, then has it relaunched.
class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    // Whether this installation can be updated in place at all.
    virtual ServiceResult<> checkLocation() const = 0;
    virtual QCoro::Task<ServiceResult<>> install(QString stagedBundle, qint64 build, bool relaunch) = 0;
};

namespace UpdateTexts {
inline const QString digestMismatch = QStringLiteral("更新文件校验失败");
inline const QString wrongLocation = QStringLiteral("这个安装位置不能自动更新，请下载安装包更新");
inline const QString unsafeAddress = QStringLiteral("更新地址不安全：");
inline const QString tooLarge = QStringLiteral("更新文件过大");
inline const QString badArchive = QStringLiteral("更新文件内容无效");
inline const QString feedUnreadable = QStringLiteral("无法读取更新信息");
inline const QString upToDate = QStringLiteral("no newer build");
} // namespace UpdateTexts

class AppcastUpdateEngine final : public UpdateEngine {
    Q_OBJECT
public:
    struct Settings {
        QString feed;
        qint64 runningBuild = 0;
        QString cacheDirectory; // $XDG_CACHE_HOME/Palvex/updates
        QString tar = QStringLiteral("/usr/bin/tar");
        quint64 maxArchiveBytes = 256ull * 1024 * 1024;
        std::chrono::milliseconds feedTimeout { 30000 };
        std::chrono::milliseconds downloadStallTimeout { 60000 };
        std::chrono::milliseconds scheduleTick { std::chrono::hours(1) };
        std::chrono::milliseconds checkInterval { std::chrono::hours(24) };
    };

    // Keys in the application's defaults.
    static inline const QString skippedBuildKey = QStringLiteral("update.skippedBuild");
    static inline const QString automaticKey = QStringLiteral("update.automaticDownloads");
    static inline const QString permittedKey = QStringLiteral("update.automaticChecks");
    static inline const QString lastCheckKey = QStringLiteral("update.lastCheck");
    static inline const QString installedBuildKey = QStringLiteral("update.installedBuild");

    AppcastUpdateEngine(Settings settings, Defaults &defaults, UpdateInstaller &installer, QObject *parent = nullptr);
    ~AppcastUpdateEngine() override;

    // https, or http to a loopback address.
    static bool isAllowed(const QUrl &url);
    // The archive's members are plain files and directories below the staging directory: from
    // `tar -tzf` (names) and `tar -tvzf` (types) of the same archive.
    static ServiceResult<> checkListing(const QString &names, const QString &verbose);

    bool canCheck() const override;
    std::optional<QDateTime> lastCheck() const override;
    bool sessionInProgress() const override { return m_session; }
    bool automaticallyDownloads() const override;
    void setAutomaticallyDownloads(bool value) override;
    std::optional<QString> feed() const override { return m_settings.feed; }
    ServiceResult<> start(UpdateUserDriver &driver) override;
    void checkForUpdates() override { begin(true); }
    void checkInBackground() override { begin(false); }
    QCoro::Task<ServiceResult<>> installAtQuit() override;

private:
    void begin(bool user);
    void onFeed(quint64 generation, QNetworkReply *reply);
    void offer(const UpdateFeedItem &item);
    void onChoice(quint64 generation, UpdateChoice choice);
    void download();
    void onDownloadFinished(quint64 generation);
    void extract();
    void onReady(quint64 generation, UpdateChoice choice);
    void fail(const QString &message);
    void finish();
    void scheduleTick();
    QNetworkReply *get(const QUrl &url, std::chrono::milliseconds timeout);
    QString archivePath() const;
    QString stagingPath() const;

    Settings m_settings;
    Defaults &m_defaults;
    UpdateInstaller &m_installer;
    UpdateUserDriver *m_driver = nullptr;
    QNetworkAccessManager m_network;
    QTimer m_schedule;
    bool m_session = false;
    bool m_userSession = false;
    bool m_silent = false; // an automatic download before the offer: nothing shown
    quint64 m_generation = 0;
    std::optional<UpdateFeedItem> m_item;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<class QSaveFile> m_file;
    quint64 m_received = 0;
    QString m_failure;
};

// Has the core write a diagnostics archive into the log directory, then hands it to the user. One
// instance serves the settings card and the tray menu; both show its state. Main thread only; the
// file work runs on the thread pool.
#pragma once

#include "shell/DiagnosticsExportState.h"

#include "api/APIClient.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class FileReveal;
class ToolRunner;

namespace DiagnosticsTexts {
inline const QString noCore = QStringLiteral("找不到 Palvex 内核，请重新安装完整的 Palvex.app");
// Only for an archive the core reported written (or a command line that exited 0) that cannot be read.
inline const QString unreadable = QStringLiteral("导出完成，但无法读取诊断文件，请重试");
// The core wrote nothing: it gave no reply (it ended or hung during the export), with the cause.
inline const QString notWrittenPrefix = QStringLiteral("诊断导出失败，没有写出诊断文件：");
QString notWritten(const QString &reason);
inline const QString timedOut = QStringLiteral("诊断导出超时，请重试");
inline const QString saveTitle = QStringLiteral("导出诊断信息");
// What the tray menu puts in front of a failure it reports; the card clears only such messages.
inline const QString failurePrefix = QStringLiteral("导出诊断信息失败：");
// "诊断导出失败（退出码 <status>）"
QString exitStatus(int status);
} // namespace DiagnosticsTexts

class DiagnosticsExporter : public QObject {
    Q_OBJECT
public:
    // Produces the archive at (or instead of) `output`; returns its path. Throws APIError or FileError.
    using Write = std::function<QCoro::Task<QString>(
        std::optional<APIClient> api, std::optional<QString> binary, QString configPath, QString output)>;
    // Hands the archive to the user; returns where it ends up. Throws FileError.
    using Present = std::function<QCoro::Task<QString>(QString archive)>;
    // Asks the user where to save `archive`; none when they cancel.
    using ChooseTarget = std::function<QCoro::Task<std::optional<QString>>(QString archive)>;

    // `tools` runs the core's `diag export`; `cliTimeout` bounds that run.
    DiagnosticsExporter(QString logDirectory, std::shared_ptr<ToolRunner> tools,
        std::chrono::milliseconds cliTimeout = std::chrono::milliseconds(180000), QObject *parent = nullptr);
    ~DiagnosticsExporter() override;

    const DiagnosticsExportState &state() const { return m_state; }
    QString logDirectory() const { return m_logDirectory; }

    void setWrite(Write write) { m_write = std::move(write); }
    // Without a present the archive stays in the log directory.
    void setPresent(Present present) { m_present = std::move(present); }

    // Never throws; the outcome shows in state(). Ignored while an export runs. `api` only while
    // the core runs.
    QCoro::Task<> exportArchive(std::optional<APIClient> api, std::optional<QString> binary, QString configPath);

    // The default write: the running core through its control API (the command line when it
    // answers 404), else the core's command line.
    QCoro::Task<QString> writeBundle(
        std::optional<APIClient> api, std::optional<QString> binary, QString configPath, QString output);

    // The default present over a chooser: a chosen target gets the archive moved there (a failed
    // move reveals the archive where it is and throws); a cancelled choice reveals it in place.
    static Present saveWith(ChooseTarget choose, std::shared_ptr<FileReveal> reveal);
    // Moves the archive to `target`, replacing what is there; the same path moves nothing.
    static QCoro::Task<QString> moveBundle(QString archive, QString target);

    // "Palvex-diag-<UTC time with - for :>-<6 upper-case hex digits>.zip"
    static QString archiveName(const QDateTime &now, const QUuid &id);

Q_SIGNALS:
    void stateChanged();

private:
    void setState(DiagnosticsExportState state);
    QCoro::Task<QString> exportWithCommandLine(QString binary, QString configPath, QString output);

    QString m_logDirectory;
    std::shared_ptr<ToolRunner> m_tools;
    std::chrono::milliseconds m_cliTimeout;
    Write m_write;
    Present m_present;
    DiagnosticsExportState m_state;
};

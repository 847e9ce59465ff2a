// The application's entry among the programs the desktop starts at login. On this desktop it is
// an XDG autostart entry: $XDG_CONFIG_HOME/autostart/Palvex.desktop.
#pragma once

#include <QString>

#include <optional>

class LoginItemService {
public:
    // requiresApproval and notFound are kept for callers' rules; the autostart file reaches neither.
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItemService() = default;
    virtual Status status() const = 0;
    // None on success, else the reason as the system words it.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
};

class AutostartLoginItem final : public LoginItemService {
public:
    // `directory`: the autostart folder (AppPaths::autostartDirectory); `program`: what Exec runs.
    AutostartLoginItem(QString directory, QString program);

    QString filePath() const;
    // On when the file is there, readable and not marked Hidden=true.
    Status status() const override;
    std::optional<QString> registerItem() override;
    // Removing an absent entry succeeds.
    std::optional<QString> unregisterItem() override;

    // The entry written for `program`.
    static QByteArray entryText(const QString &program);

private:
    QString m_directory;
    QString m_program;
};

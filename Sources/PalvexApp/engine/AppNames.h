// Turns the process name the core reports for a connection into what the user recognises: the
// name of the application it belongs to, in the interface language, and that application's icon.
//
// Answers are cached for the life of the process: the first answer for a name stays, also when it
// was the process name itself because the application was not running yet. Any thread.
#pragma once

#include "Platform/RunningApps.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class AppNames {
public:
    // The name of an absent or empty process, translated when shown.
    static const QString unknownName;
    // The design symbol views draw for an application without an icon.
    static const QString fallbackIcon;

    struct Options {
        // Desktop ids of the system's own applications, which always show their English name.
        QStringList systemPrefixes;
        // Decided per launch by default; tests fix it.
        std::optional<bool> english;
    };

    explicit AppNames(std::shared_ptr<RunningAppsSource> source, Options options = {});

    // The application's name, or the process name when it belongs to no running application.
    QString display(const std::optional<QString> &process);
    // An icon name or absolute path, or `fallbackIcon`.
    QString icon(const std::optional<QString> &process);

    // The one instance the views use, over this machine's processes.
    static AppNames &shared();

private:
    struct Snapshot {
        RunningAppList apps;
        std::vector<int> outermost; // per app: the app whose directory holds it, or -1
        std::vector<int> topLevel; // indices, in order
    };

    const Snapshot &snapshot();
    // Index into the snapshot, or -1.
    int application(const QString &process, const Snapshot &apps) const;
    std::optional<QString> resolve(const QString &process);
    bool isEnglish() const;
    bool isSystem(const RunningApp &app) const;

    std::shared_ptr<RunningAppsSource> m_source;
    Options m_options;
    QMutex m_mutex;
    QHash<QString, QString> m_names;
    QHash<QString, QString> m_icons;
    std::optional<QString> m_absentIcon;
    Snapshot m_snapshot;
};

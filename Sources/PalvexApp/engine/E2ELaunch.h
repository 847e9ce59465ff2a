// A preview launch: the application attaches to a core someone else runs on a loopback address,
// keeps its settings in an isolated domain and opens one page.
#pragma once

#include "engine/Pane.h"

#include "Platform/AppPaths.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

class Defaults;

#include <memory>
#include <optional>

struct E2ELaunch {
    QString host; // one of the loopback names, as the URL parser reports it ("::1" without brackets)
    int port = 0;
    QString config; // absolute path of the profile the attached core runs
    QString destination; // a key of destinations()
    QString ready; // absolute path of the readiness report
    std::optional<QString> nodeTests; // path of a JSON array of node test results
    QString preferenceDomain; // "dev.palvex.e2e." and an upper-case UUID

    bool operator==(const E2ELaunch &) const = default;

    // Destination key → page.
    static const QMap<QString, Pane> &destinations();

    // None unless the environment asks for the mode and every option is valid. `arguments` starts
    // with the executable path. No side effects; every call makes a new preference domain name.
    static std::optional<E2ELaunch> parse(const QStringList &arguments, const QHash<QString, QString> &environment);

    // The launch of this process, decided once.
    static const std::optional<E2ELaunch> &current();

    // The name of the isolated settings domain's profile file, without its extension.
    QString activeProfileName() const;

    // The isolated settings domain in the settings directory of `paths`, seeded with the attached
    // profile, automatic start off and the light appearance, so the user's own settings are
    // neither read nor changed.
    std::unique_ptr<Defaults> preferences(const AppPaths &paths) const;
};

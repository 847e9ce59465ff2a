/*
 * Judges whether a preview launch's page shows live core data, then builds and writes the
 * readiness report. dataLive is the gate, checked against the core's live state. report reads the
 * same Core views into one compact JSON object. write replaces the output file, and timeoutLine
 * gives the message used when readiness never arrives.
 */
#include "shell/E2EReadiness.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Latency.h"
#include "engine/LiveData.h"
#include "engine/PolicyLatencyLookup.h"
#include "engine/Routing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Log lines at this level come from the application itself; coreLogCount skips them.
const QString applicationLevel = u"APP"_s;

qsizetype coreLogCount(const Core &core)
{
    // Counts only lines the core produced, so the "logs" check in dataLive needs a real core line,
    // not an application one.
    return std::count_if(core.logs().cbegin(), core.logs().cend(),
        [](const LogLine &line) { return line.level != applicationLevel; });
}

} // namespace

bool E2EReadiness::dataLive(const Core &core, const QString &destination)
{
    // Every destination needs all of these; any one missing returns false before the page-specific
    // checks run.
    if (core.state().kind() != CoreState::Kind::running || !core.live().traffic() || !core.live().stats()
        || core.live().connections().isEmpty() || core.live().rateHistory().size() < 4)
        return false;
    if (destination == u"logs"_s && (!core.live().eventsConnected() || coreLogCount(core) == 0))
        return false;
    if (destination == u"requests-active"_s && core.live().activeConnections().isEmpty())
        return false;
    return true;
}

QByteArray E2EReadiness::report(const Core &core, const QString &destination, qint64 window, bool helperBundled)
{
    QJsonObject nodeLatencies;
    for (auto it = core.latency().nodeLatencies().cbegin(); it != core.latency().nodeLatencies().cend(); ++it)
        nodeLatencies.insert(it.key(), it.value());
    // The lookup resolves each policy option's latency from the groups and node latencies. Options
    // without one are left out, so a group can appear with an empty object.
    const PolicyLatencyLookup lookup(core.routing().groups(), core.latency().nodeLatencies());
    QJsonObject policyLatencies;
    for (const PolicyGroup &group : core.routing().groups()) {
        QJsonObject options;
        for (const GroupOption &option : group.options)
            if (const std::optional<int> latency = lookup.latency(option.name))
                options.insert(option.name, *latency);
        // Keyed by group name, so a later group with the same name replaces the earlier one.
        policyLatencies.insert(group.group, options);
    }
    // QJsonObject keeps its keys sorted.
    const QJsonObject object {
        { u"pane"_s, destination },
        { u"window"_s, double(window) },
        { u"requests"_s, double(core.live().connections().size()) },
        { u"active"_s, double(core.live().activeConnections().size()) },
        { u"groups"_s, double(core.routing().groups().size()) },
        { u"latencies"_s, double(core.latency().nodeLatencies().size()) },
        { u"eventsConnected"_s, core.live().eventsConnected() },
        { u"coreLogs"_s, double(coreLogCount(core)) },
        { u"nodeLatencies"_s, nodeLatencies },
        { u"policyLatencies"_s, policyLatencies },
        { u"helperBundled"_s, helperBundled },
        { u"config"_s, core.config().configPath() },
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QString> E2EReadiness::write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces `path` only on commit. A failed open
    // returns the error text.
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A short write or a failed commit leaves the old file in place and returns the error text.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

QString E2EReadiness::timeoutLine(const QString &destination)
{
    return u"E2E window/data readiness timed out for "_s + destination;
}

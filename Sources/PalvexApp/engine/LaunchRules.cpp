#include "engine/LaunchRules.h"

#include "Platform/Text.h"

namespace LaunchRules {

std::optional<qint32> pidFromFile(QByteArrayView content)
{
    const std::optional<QString> text = Text::decodeUtf8Strict(content);
    if (!text)
        return std::nullopt;
    const std::optional<qint32> pid = Text::parseInteger<qint32>(Text::trimWhitespace(*text));
    if (!pid || *pid < 1)
        return std::nullopt;
    return pid;
}

bool isCoreCommand(const QString &command)
{
    const QStringView trimmed = Text::trimWhitespace(command);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return trimmed.mid(slash + 1) == coreExecutableName;
}

TakeoverMode autoStartTarget(const std::optional<QString> &storedLastMode, bool profileEnhancedMode)
{
    const std::optional<TakeoverMode> stored = storedLastMode ? Takeover::fromString(*storedLastMode) : std::nullopt;
    if (stored == TakeoverMode::enhanced)
        return TakeoverMode::enhanced;
    if (stored)
        return TakeoverMode::system; // "system", and "off": automatic start never switches off
    return profileEnhancedMode ? TakeoverMode::enhanced : TakeoverMode::system;
}

TickPlan planTick(const TickInputs &in, const TickIntervals &intervals)
{
    TickPlan plan;
    plan.refreshes = in.windowVisible || in.tick % 10 == 0;
    if (!in.running || !plan.refreshes)
        return plan;
    plan.policiesAndMode = in.tick % 2 == 0;
    plan.startEventStream = in.windowVisible && !in.eventTaskRunning;
    plan.traffic = !in.eventsConnected;
    plan.recentConnections = in.windowVisible && !in.eventsConnected;
    plan.activeConnections = in.windowVisible && !in.eventsConnected && in.activeConnectionObservers;
    plan.subscriptions = in.sinceSubscriptionPoll >= intervals.subscriptions;
    const auto statsInterval = in.windowVisible ? intervals.stats : intervals.statsHidden;
    plan.stats = !in.sinceStatsSample || *in.sinceStatsSample >= statsInterval;
    return plan;
}

} // namespace LaunchRules

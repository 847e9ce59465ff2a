/*
 * Builds the settings card's version and channel text from the build's constants and the engine's
 * feed address. The feed counts as stable only when it equals one of the two addresses formed from
 * StableFeeds.
 */
#include "shell/UpdateInfo.h"

#include "shell/BuildInfo.h"

using namespace Qt::StringLiterals;

StableFeeds StableFeeds::ofThisBuild()
{
    return { QString::fromUtf8(BuildInfo::siteHost), QString::fromUtf8(BuildInfo::releaseHost),
        QString::fromUtf8(BuildInfo::releaseRepository) };
}

UpdateInfo UpdateInfo::make(const std::optional<QString> &shortVersion, const std::optional<QString> &build,
    const std::optional<QString> &feed, const StableFeeds &stable)
{
    UpdateInfo info;
    if (shortVersion)
        info.version = build ? *shortVersion + u" ("_s + *build + u')' : *shortVersion;
    else
        info.version = u"开发版本"_s;

    // No feed means there is no engine or the engine has no feed.
    if (!feed) {
        info.channel = u"未配置"_s;
        return info;
    }
    // Exact and case-sensitive, on the address as written: capitals, a trailing slash, an empty
    // query or a port make it custom.
    const QString site = u"https://"_s + stable.siteHost + u"/downloads/appcast.xml"_s;
    const QString release
        = u"https://"_s + stable.releaseHost + u'/' + stable.releaseRepository + u"/releases/latest/download/appcast.xml"_s;
    const bool stableFeed = *feed == site || *feed == release;
    info.channel = stableFeed ? u"稳定版"_s : u"自定义"_s;
    return info;
}

UpdateInfo UpdateInfo::ofThisBuild(const std::optional<QString> &feed)
{
    const QString shortVersion = QString::fromUtf8(BuildInfo::shortVersion);
    const QString build = QString::fromUtf8(BuildInfo::buildNumber);
    // An empty short version, and an empty or "0" build number, count as absent.
    return make(shortVersion.isEmpty() ? std::nullopt : std::optional(shortVersion),
        build.isEmpty() || build == u"0"_s ? std::nullopt : std::optional(build), feed, StableFeeds::ofThisBuild());
}

// The running build and its update channel, as the settings card shows them (untranslated).
#pragma once

#include <QString>

#include <optional>

struct StableFeeds {
    QString siteHost; // https://<siteHost>/downloads/appcast.xml
    QString releaseHost; // https://<releaseHost>/<account>/<repository>/releases/latest/download/appcast.xml
    QString releaseRepository; // "account/repository"

    static StableFeeds ofThisBuild();
};

struct UpdateInfo {
    QString version; // "1.4.2 (57)", "1.4.2" or "开发版本"
    QString channel; // "未配置", "稳定版" or "自定义"

    static UpdateInfo make(const std::optional<QString> &shortVersion, const std::optional<QString> &build,
        const std::optional<QString> &feed, const StableFeeds &stable);
    // This build's, with the feed the engine uses (none without an engine).
    static UpdateInfo ofThisBuild(const std::optional<QString> &feed);

    bool operator==(const UpdateInfo &) const = default;
};

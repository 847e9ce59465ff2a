// The one downloader of the core: subscriptions, remote rule sets, import sources.
//
// http:// and https:// (verified against the system store, which honours SSL_CERT_FILE) and
// file:// (percent-encoded; a relative path resolves against `baseDir`). Every download is bounded
// in time and size, follows at most five redirects and never from https to http. Failure texts use
// the words the application explains ("download timed out", "HTTP 503", "failed to lookup host").
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace refcore {

inline constexpr std::size_t kMaxDownloadBytes = 16u * 1024 * 1024;
inline constexpr std::chrono::milliseconds kDownloadTimeout { 20000 };
inline constexpr std::chrono::milliseconds kAllDownloadsTimeout { 100000 };

struct DownloadRequest {
    std::string url;
    std::string userAgent; // empty: the core's own
    std::string baseDir; // for relative file:// paths
    std::string proxy; // "127.0.0.1:<port>" or "[::1]:<port>": an HTTP proxy for every fetch
    std::chrono::steady_clock::time_point deadline;
    std::size_t maxBytes = kMaxDownloadBytes;
};

struct DownloadResult {
    bool ok = false;
    std::string body;
    std::map<std::string, std::string> headers; // lower-case names, of the final response
    std::string error; // on failure
};

boost::asio::awaitable<DownloadResult> download(DownloadRequest request);

// The download limits in force: 20 s each and 100 s for a whole batch, scaled down in tests through
// PALVEX_TEST_DOWNLOAD_TIMEOUT_MS=<each>[;<all>] (read only with the test hooks on).
struct DownloadLimits {
    std::chrono::milliseconds each = kDownloadTimeout;
    std::chrono::milliseconds all = kAllDownloadsTimeout;
};
DownloadLimits downloadLimits();

// PALVEX_DOWNLOAD_PROXY, when it names a loopback HTTP listener; empty otherwise.
std::string downloadProxyFromEnvironment();

// `$XDG_CACHE_HOME/Palvex` (default `~/.cache/Palvex`).
std::string cacheDirectory();
// A cache file named after a stable hash of `key`: `<cache>/<folder>/<hash><extension>`.
std::string cacheFileFor(std::string_view folder, std::string_view key, std::string_view extension);
// Where a remote rule set's last good copy is kept (its age is the file's).
std::string ruleSetCachePath(std::string_view url);

} // namespace refcore

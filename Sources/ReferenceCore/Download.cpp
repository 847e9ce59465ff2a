/*
 * Fetches a download source into memory: file URLs are read from disk, and http and https URLs are
 * fetched with Boost.Beast coroutines, optionally through an HTTP proxy that forwards plain
 * requests and tunnels TLS with CONNECT. download parses the URL and calls fetchOnce once per hop;
 * fetchOnce resolves, connects, does the TLS handshake when needed and hands one GET to exchange,
 * and download then follows at most five redirects. Every network step re-arms the same absolute
 * deadline from the request, so a redirect chain shares one time budget, and the request's byte
 * limit caps each body. The remaining functions read test time limits and a loopback-only proxy
 * from the environment and derive cache file paths from a hash of a key.
 */
#include "Download.h"

#include "Text.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <arpa/inet.h>

namespace refcore {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 5;
constexpr const char *kUserAgent = "palvex/1.0";

// After parseUrl the target always starts with "/" and the port is always decimal text without
// leading zeros, so text() and hostHeader() can rebuild the URL without checks.
struct Url {
    std::string scheme; // "http" or "https"
    std::string host; // brackets removed
    std::string port;
    std::string target; // path and query
    std::string text() const
    {
        // Brackets were stripped on parsing, so a colon in the host can only come from an IPv6
        // literal, which needs them back.
        const bool v6 = host.find(':') != std::string::npos;
        return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + port + target;
    }
    std::string hostHeader() const
    {
        const bool v6 = host.find(':') != std::string::npos;
        const std::string h = v6 ? "[" + host + "]" : host;
        // The port is left out of the Host header only when it is the scheme's default: "https"
        // with "443" gives "a.example", while "8443" gives "a.example:8443".
        const bool defaultPort = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
        return defaultPort ? h : h + ":" + port;
    }
};

// Rejects a missing "://", a scheme other than http or https (compared case-insensitively), an
// empty host, an unclosed or wrongly followed bracket, a port outside 1..65535 and a target
// holding spaces or control bytes.
std::optional<Url> parseUrl(std::string_view text)
{
    const auto sep = text.find("://");
    if (sep == std::string_view::npos)
        return std::nullopt;
    Url u;
    u.scheme = toLower(text.substr(0, sep));
    if (u.scheme != "http" && u.scheme != "https")
        return std::nullopt;
    std::string_view rest = text.substr(sep + 3);
    // The fragment is cut before the authority is split, so it is never sent.
    rest = rest.substr(0, rest.find('#'));
    const auto end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    u.target = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
    if (u.target.front() == '?')
        u.target = "/" + u.target;
    // User information is dropped and never sent; only the text after the last "@" of the
    // authority is the host and port.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        u.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::nullopt;
            port = authority.substr(close + 2);
        }
    } else {
        // Without brackets the first colon splits host from port: "h:8080" gives host "h" and port
        // "8080".
        const auto colon = authority.find(':');
        u.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1);
    }
    if (u.host.empty())
        return std::nullopt;
    if (!port.empty()) {
        // Re-printing the parsed number normalises the port, so "080" becomes "80" and "0" is
        // rejected.
        const auto n = parseU64(port);
        if (!n || *n < 1 || *n > 65535)
            return std::nullopt;
        u.port = std::to_string(*n);
    } else {
        u.port = u.scheme == "https" ? "443" : "80";
    }
    // The target goes into the request line as it is, where a space or control byte would split or
    // end that line.
    for (char c : u.target)
        if (static_cast<unsigned char>(c) <= ' ')
            return std::nullopt;
    return u;
}

// A Location header against the URL that sent it.
std::string resolveLocation(const Url &base, std::string_view location)
{
    if (location.find("://") != std::string_view::npos)
        return std::string(location);
    const bool v6 = base.host.find(':') != std::string::npos;
    const std::string origin = base.scheme + "://" + (v6 ? "[" + base.host + "]" : base.host) + ":" + base.port;
    if (location.substr(0, 2) == "//")
        return base.scheme + ":" + std::string(location);
    if (!location.empty() && location.front() == '/')
        return origin + std::string(location);
    std::string dir = base.target.substr(0, base.target.find('?'));
    dir = dir.substr(0, dir.rfind('/') + 1);
    return origin + dir + std::string(location);
}

// Turns an error code into a lower-case message naming the failure kind; tlsPhase only changes the
// wording of a timeout, and any unlisted code falls back to the library's own message.
std::string describe(const boost::system::error_code &ec, const std::string &host, bool tlsPhase)
{
    if (ec == beast::error::timeout || ec == asio::error::timed_out)
        return tlsPhase ? "tls handshake with download server timed out" : "download timed out";
    if (ec == asio::error::connection_refused)
        return "connection refused";
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again || ec == asio::error::no_data)
        return "failed to lookup host " + host;
    if (ec == asio::error::connection_reset)
        return "connection reset";
    if (ec == asio::error::broken_pipe)
        return "broken pipe";
    if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == http::error::partial_message
        || ec == asio::ssl::error::stream_truncated)
        return "unexpected eof";
    if (ec == http::error::body_limit || ec == http::error::buffer_overflow)
        return "download too large (over 16 MiB)";
    if (ec.category() == asio::error::get_ssl_category())
        return "tls: " + toLower(ec.message());
    return toLower(ec.message());
}

// Exactly one of the two is meaningful: a response on success, otherwise the error text.
struct Hop {
    std::optional<http::response<http::string_body>> response;
    std::string error;
};

// Stream is whatever carries the bytes, the TCP stream or the TLS stream over it, while the TCP
// layer is passed separately because only it holds the timer.
template <class Stream>
asio::awaitable<Hop> exchange(Stream &stream, beast::tcp_stream &tcp, const std::string &target, const Url &url,
                              const DownloadRequest &request)
{
    Hop hop;
    http::request<http::empty_body> req { http::verb::get, target, 11 };
    req.set(http::field::host, url.hostHeader());
    req.set(http::field::user_agent, request.userAgent.empty() ? kUserAgent : request.userAgent);
    req.set(http::field::accept, "*/*");
    // One request is sent per connection, so the server is asked to close it after the response.
    req.set(http::field::connection, "close");
    boost::system::error_code ec;
    // expires_at takes an absolute time, so re-arming before each operation never extends the
    // overall deadline.
    tcp.expires_at(request.deadline);
    co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        hop.error = describe(ec, url.host, false);
        co_return hop;
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A body over the limit ends the read with body_limit, which describe reports as too large.
    parser.body_limit(request.maxBytes);
    tcp.expires_at(request.deadline);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        hop.error = describe(ec, url.host, false);
        co_return hop;
    }
    // Any status is returned here; redirects and error statuses are judged by download.
    hop.response = parser.release();
    co_return hop;
}

// Splits at the last colon so "[::1]:8080" gives host "::1" and port "8080"; brackets are removed
// only when both are present, and a missing colon, a colon in front or a bad port yields nothing.
std::optional<std::pair<std::string, std::string>> splitProxy(const std::string &proxy)
{
    const auto colon = proxy.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    std::string host = proxy.substr(0, colon);
    if (host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto port = parseU64(std::string_view(proxy).substr(colon + 1));
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    return std::make_pair(host, std::to_string(*port));
}

asio::awaitable<Hop> fetchOnce(const Url &url, const DownloadRequest &request)
{
    Hop hop;
    auto executor = co_await asio::this_coro::executor;
    std::string connectHost = url.host, connectPort = url.port;
    const bool viaProxy = !request.proxy.empty();
    if (viaProxy) {
        const auto p = splitProxy(request.proxy);
        if (!p) {
            hop.error = "invalid download proxy " + request.proxy;
            co_return hop;
        }
        connectHost = p->first;
        connectPort = p->second;
    }

    tcp::resolver resolver(executor);
    asio::steady_timer timer(executor);
    timer.expires_at(request.deadline);
    boost::system::error_code ec;
    // The resolver has no deadline of its own, so it races a timer set to the request deadline;
    // the || operator cancels whichever loses, and index 1 means the timer won.
    auto raced = co_await (resolver.async_resolve(connectHost, connectPort, asio::redirect_error(asio::use_awaitable, ec))
                           || timer.async_wait(asio::use_awaitable));
    if (raced.index() == 1) {
        hop.error = "download timed out";
        co_return hop;
    }
    if (ec) {
        hop.error = viaProxy ? "cannot resolve download proxy " + connectHost : "failed to lookup host " + url.host;
        co_return hop;
    }
    const auto endpoints = std::get<0>(raced);

    beast::tcp_stream tcp(executor);
    tcp.expires_at(request.deadline);
    co_await tcp.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        hop.error = describe(ec, connectHost, false);
        if (viaProxy)
            hop.error = "download proxy " + request.proxy + ": " + hop.error;
        co_return hop;
    }

    // A forward proxy needs the absolute URL as request target, a direct server only the path and
    // query.
    if (url.scheme == "http") {
        // Named first: a conditional's temporary inside co_await is destroyed twice by GCC 12.
        const std::string target = viaProxy ? url.text() : url.target;
        Hop plain = co_await exchange(tcp, tcp, target, url, request);
        co_return plain;
    }

    // For https through a proxy a CONNECT tunnel to the target's host and port is opened first,
    // and TLS then runs end to end inside it.
    if (viaProxy) {
        const std::string authority = url.host.find(':') != std::string::npos ? "[" + url.host + "]:" + url.port : url.host + ":" + url.port;
        http::request<http::empty_body> connect { http::verb::connect, authority, 11 };
        connect.set(http::field::host, authority);
        tcp.expires_at(request.deadline);
        co_await http::async_write(tcp, connect, asio::redirect_error(asio::use_awaitable, ec));
        beast::flat_buffer buffer;
        http::response_parser<http::empty_body> parser;
        // A 200 answer to CONNECT carries no body, so the parser must not wait for one; any status
        // other than 200 means no tunnel.
        parser.skip(true);
        if (!ec)
            co_await http::async_read_header(tcp, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            hop.error = "download proxy " + request.proxy + ": " + describe(ec, connectHost, false);
            co_return hop;
        }
        if (parser.get().result_int() != 200) {
            hop.error = "download proxy refused the tunnel (HTTP " + std::to_string(parser.get().result_int()) + ")";
            co_return hop;
        }
    }

    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths(ec); // honours SSL_CERT_FILE and SSL_CERT_DIR
    // The peer certificate must chain to the system's trusted roots and, via the callback set
    // below, match the URL's host rather than the proxy.
    context.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp), context);
    in6_addr a6;
    in_addr a4;
    // Server Name Indication carries only DNS names, so it is left out for IPv4 and IPv6 literals.
    const bool literal = inet_pton(AF_INET6, url.host.c_str(), &a6) == 1 || inet_pton(AF_INET, url.host.c_str(), &a4) == 1;
    if (!literal)
        SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str());
    stream.set_verify_callback(ssl::host_name_verification(url.host));
    // The TLS stream has no timer of its own; the deadline is set on the TCP layer beneath it.
    beast::get_lowest_layer(stream).expires_at(request.deadline);
    co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        hop.error = describe(ec, url.host, true);
        co_return hop;
    }
    Hop secure = co_await exchange(stream, beast::get_lowest_layer(stream), url.target, url, request);
    co_return secure;
}

DownloadResult readFileSource(const std::string &url, const DownloadRequest &request)
{
    DownloadResult r;
    std::string_view rest = std::string_view(url).substr(7);
    if (rest.substr(0, 10) == "localhost/")
        rest = rest.substr(9);
    const auto decoded = percentDecode(rest);
    if (!decoded || decoded->empty()) {
        r.error = "invalid file URL " + url;
        return r;
    }
    std::filesystem::path path(*decoded);
    if (path.is_relative())
        path = std::filesystem::path(request.baseDir) / path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.error = "cannot read " + path.string() + ": " + toLower(std::strerror(errno));
        return r;
    }
    char chunk[65536];
    // Size and deadline are checked after every 64 KiB chunk, and the body is cleared on either
    // failure so no partial content is returned.
    while (in) {
        in.read(chunk, sizeof chunk);
        r.body.append(chunk, std::size_t(in.gcount()));
        if (r.body.size() > request.maxBytes) {
            r.body.clear();
            r.error = "download too large (over 16 MiB)";
            return r;
        }
        if (std::chrono::steady_clock::now() > request.deadline) {
            r.body.clear();
            r.error = "download timed out";
            return r;
        }
    }
    r.ok = true;
    return r;
}

} // namespace

// The request is taken by value so it stays alive in the coroutine frame across every suspension.
asio::awaitable<DownloadResult> download(DownloadRequest request)
{
    DownloadResult result;
    if (toLower(std::string_view(request.url).substr(0, 7)) == "file://")
        co_return readFileSource(request.url, request);
    auto url = parseUrl(request.url);
    if (!url) {
        result.error = "unsupported download URL " + request.url;
        co_return result;
    }
    // redirects counts the hops already followed; a sixth 3xx response is refused, so at most five
    // redirects are followed.
    for (int redirects = 0;; ++redirects) {
        Hop hop = co_await fetchOnce(*url, request);
        if (!hop.response) {
            result.error = hop.error;
            co_return result;
        }
        const auto &response = *hop.response;
        const unsigned status = response.result_int();
        // 304 is not a redirect; it falls through to the non-2xx branch and is reported as "HTTP
        // 304".
        if (status >= 300 && status < 400 && status != 304) {
            const auto location = response[http::field::location];
            if (location.empty()) {
                result.error = "HTTP " + std::to_string(status) + " without a location";
                co_return result;
            }
            if (redirects >= kMaxRedirects) {
                result.error = "too many redirects";
                co_return result;
            }
            const auto next = parseUrl(resolveLocation(*url, std::string_view(location.data(), location.size())));
            if (!next) {
                result.error = "unsupported redirect to " + std::string(location);
                co_return result;
            }
            // Moving from http to https is allowed, the reverse is not.
            if (url->scheme == "https" && next->scheme == "http") {
                result.error = "redirect from https to http refused";
                co_return result;
            }
            url = next;
            continue;
        }
        if (status < 200 || status > 299) {
            result.error = "HTTP " + std::to_string(status);
            co_return result;
        }
        // Header names are stored lower-case, and a repeated field keeps its last value.
        for (const auto &field : response)
            result.headers[toLower(std::string_view(field.name_string().data(), field.name_string().size()))]
                = std::string(field.value());
        result.body = response.body();
        result.ok = true;
        co_return result;
    }
}

// The variable counts only when PALVEX_TEST_HOOKS is exactly "1"; its form is "each;all" in
// milliseconds, so "2000;10000" sets each to 2000 ms and all to 10000 ms, "2000" sets only each,
// and zero or unparsable parts keep the defaults.
DownloadLimits downloadLimits()
{
    DownloadLimits limits;
    const char *hooks = std::getenv("PALVEX_TEST_HOOKS");
    const char *value = std::getenv("PALVEX_TEST_DOWNLOAD_TIMEOUT_MS");
    if (!hooks || std::string_view(hooks) != "1" || !value)
        return limits;
    std::string_view v = value;
    const auto semi = v.find(';');
    if (const auto each = parseU64(v.substr(0, semi)); each && *each > 0)
        limits.each = std::chrono::milliseconds(*each);
    if (semi != std::string_view::npos)
        if (const auto all = parseU64(v.substr(semi + 1)); all && *all > 0)
            limits.all = std::chrono::milliseconds(*all);
    return limits;
}

std::string downloadProxyFromEnvironment()
{
    const char *value = std::getenv("PALVEX_DOWNLOAD_PROXY");
    if (!value || !*value)
        return {};
    const auto p = splitProxy(value);
    if (!p)
        return {};
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(p->first, ec);
    // make_address accepts only address literals, so a name such as "localhost" is refused along
    // with every non-loopback address; the original text, brackets included, is returned.
    if (ec || !address.is_loopback())
        return {}; // only the running core's own listener is ever used
    return value;
}

// XDG_CACHE_HOME is used only when it is an absolute path; otherwise HOME's .cache, with /tmp when
// HOME is unset or empty.
std::string cacheDirectory()
{
    if (const char *x = std::getenv("XDG_CACHE_HOME"); x && *x == '/')
        return std::string(x) + "/Palvex";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.cache/Palvex";
}

std::string cacheFileFor(std::string_view folder, std::string_view key, std::string_view extension)
{
    // FNV-1a: stable across runs and tools; records repeat their key where a collision matters.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    // Sixteen zero-padded lower-case hex digits, so the same key always maps to the same file name
    // in the folder.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return cacheDirectory() + "/" + std::string(folder) + "/" + hex + std::string(extension);
}

// The whole URL text is the key, so URLs that differ only in case or fragment get separate cache
// files.
std::string ruleSetCachePath(std::string_view url)
{
    return cacheFileFor("rulesets", url, ".list");
}

} // namespace refcore

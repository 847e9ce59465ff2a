// The control API's requests and replies: the decoded request, the reply to send, request
// routing and the chunked-stream helpers every endpoint shares.
#pragma once

#include "Api.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace refcore {

struct ApiServer::Request {
    boost::beast::http::verb method;
    std::vector<std::string> path; // decoded segments after "/v1"
    std::map<std::string, std::string> query; // decoded
    bool wantsNdjson = false;
    std::string key; // endpoint key of the test hooks
};

struct ApiServer::Reply {
    boost::beast::http::status status = boost::beast::http::status::no_content;
    std::string body;
    std::string contentType = "application/json";
};

namespace api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;

using Reply = ApiServer::Reply;
using Request = ApiServer::Request;

Reply jsonReply(const json::value &v, http::status s = http::status::ok);
Reply errorReply(http::status s, std::string_view message);
Reply noContent();
std::string quoted(std::string_view s);
// The same for a log line, which goes to the log file and to every event stream: a name past
// 64 KiB (a broken subscription's may be megabytes) shows its two ends and its length.
std::string quotedForLog(std::string_view s);

// Compares in constant time, so the token cannot be guessed byte by byte from reply times.
bool tokensEqual(std::string_view a, std::string_view b);

// Splits "/v1/a%2Fb/test?x=1" into decoded segments and query; false on a malformed escape.
bool parseTarget(std::string_view target, std::vector<std::string> &segments, std::map<std::string, std::string> &query);

// The endpoint key of a request, or "" for an unknown path; `allowed` lists its methods.
std::string endpointKey(const std::vector<std::string> &p, http::verb m, bool &methodOk);

asio::awaitable<void> sleepMs(int ms);

// A client that stops reading a stream is dropped after this long, instead of holding its
// stream (and the events queued for it) for good.
inline constexpr auto kStreamWriteTimeout = std::chrono::seconds(60);

asio::awaitable<void> writeChunk(beast::tcp_stream &s, std::string_view text);

template <class Stream> asio::awaitable<void> writeLastChunk(Stream &s)
{
    co_await asio::async_write(s, http::make_chunk_last(), asio::use_awaitable);
}

template <class Stream> asio::awaitable<void> writeStreamHead(Stream &s, unsigned version, const char *contentType)
{
    http::response<http::empty_body> head { http::status::ok, version };
    head.set(http::field::content_type, contentType);
    head.set(http::field::cache_control, "no-cache");
    head.chunked(true);
    head.keep_alive(false);
    http::response_serializer<http::empty_body> sr { head };
    co_await http::async_write_header(s, sr, asio::use_awaitable);
}

} // namespace api
} // namespace refcore

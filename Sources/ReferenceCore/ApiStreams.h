// The control API's streamed replies: the event stream and the group test, which may stream its
// results as they come.
#pragma once

#include "ApiEndpoints.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>
#include <optional>

namespace refcore {

class Engine;

namespace api {

asio::awaitable<void> serveEvents(beast::tcp_stream &stream, unsigned version, const Handler &h, Engine &engine,
                                  std::shared_ptr<bool> alive);

// A streamed test writes its own reply and returns nullopt; otherwise the reply to send.
asio::awaitable<std::optional<Reply>> serveGroupTest(beast::tcp_stream &stream, unsigned version, const Handler &h,
                                                     Engine &engine, const Request &r, bool streamed);

} // namespace api
} // namespace refcore

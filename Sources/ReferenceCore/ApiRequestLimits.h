// How much of a request the control API reads. Every input travels in the path and the query, so
// the bound of a request's head follows the names the loaded profile holds; a body is never used.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include <cstddef>
#include <cstdint>

namespace refcore {

class Engine;

namespace api {

// A request head that names nothing long: the request line and the header fields. Every request
// is read under this bound first; only a longer one is read again under `headBound`.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;

// Requests carry no body, and one sent anyway is dropped as it arrives (`DiscardedBody`): this
// bounds how long a peer keeps a connection reading one, not what it makes the core hold.
inline constexpr std::size_t kBodyLimit = 1024 * 1024;

// The longest value of the loaded profile a request may carry: a group's name, members and test
// URL, a proxy's name, a subscription node's reference. Walks them all: asked only for a head
// past `kHeaderLimit`, so ordinary requests never pay for it.
std::size_t longestProfileName(const Engine &engine);

// The bound of a request head under the loaded profile. A request names at most two values of it
// (a group and its option, a node and its test URL), each escaped byte by byte as "%XX" at worst;
// the base bound stays for the rest. No fixed ceiling would do: the core takes a name of any
// length from a profile or a subscription (a download is up to 16 MiB), and a request naming it
// must still be served. What a peer can make the core hold stays bounded all the same: by this
// (twice: beast bounds the request line and the fields each by it) per connection, and a
// connection without the token only while it holds one of the few places for long heads
// (`ApiServer::takeLongHeadPlace`).
std::size_t headBound(const Engine &engine);

// A request body as the control API takes it: counted against the body limit and dropped.
struct DiscardedBody {
    struct value_type {};

    struct reader {
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields> &, value_type &)
        {
        }
        void init(const boost::optional<std::uint64_t> &, boost::beast::error_code &ec) { ec = {}; }
        template <class Buffers> std::size_t put(const Buffers &buffers, boost::beast::error_code &ec)
        {
            ec = {};
            return boost::beast::buffer_bytes(buffers);
        }
        void finish(boost::beast::error_code &ec) { ec = {}; }
    };
};

} // namespace api
} // namespace refcore

// One direction of a tunnel: bytes from one stream to the other until either ends.
#pragma once

#include "Stream.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace palvex::dataplane {

struct RelayOptions {
    static constexpr std::size_t kFirstBufferSize = 16 * 1024;
    static constexpr std::size_t kMaxBufferSize = 1024 * 1024;
    static constexpr std::size_t kPipeSize = 1024 * 1024;

    std::size_t firstBufferSize = kFirstBufferSize; // a read that fills it marks a bulk transfer
    std::size_t maxBufferSize = kMaxBufferSize;     // the copying path grows its buffer up to this
    std::size_t pipeSize = kPipeSize;               // the kernel path's pipe, when the kernel grants it
    bool allowSplice = true;                        // false: always copy through this process
    // A kernel-path transfer that has moved this much on its loop goes on on a thread of its own
    // (0: never). Short transfers stay on the loop: a thread costs more than they take.
    static constexpr std::uint64_t kOwnThreadAfter = 1024 * 1024;
    std::uint64_t ownThreadAfter = kOwnThreadAfter;
    // Once one side of a tunnel has ended, the other may stay silent this long before the
    // tunnel is closed: a peer that never answers a half-closed tunnel would hold it for good.
    std::chrono::milliseconds halfCloseIdle = std::chrono::seconds(30);
    // A tunnel silent in both directions this long is closed: another local user's idle
    // tunnels must not hold the core's descriptors for good.
    static constexpr std::chrono::milliseconds kSilentTunnelLimit = std::chrono::minutes(10);
    std::chrono::milliseconds silentClose = kSilentTunnelLimit;
};

// Why a tunnel ended.
enum class TunnelEnd { Finished, HalfClosedSilence, Silence };

// Relays `from` to `to`. At the end of `from` the sending side of `to` is shut down (the other
// direction may still carry a reply); on any error, or once `to` fails, both streams are closed.
// `delivered` grows by every byte written to `to`, as soon as it is written.
asio::awaitable<void> relay(Stream &from, Stream &to, std::atomic<std::uint64_t> &delivered, RelayOptions options = {});

// Relays both directions of a tunnel until both have ended, closing it once one side has ended
// and the other has been silent for `options.halfCloseIdle`, or once neither has carried a byte
// for `options.silentClose`.
asio::awaitable<TunnelEnd> relayTunnel(Stream &client, Stream &upstream, std::atomic<std::uint64_t> &up,
                                  std::atomic<std::uint64_t> &down, RelayOptions options = {});

} // namespace palvex::dataplane

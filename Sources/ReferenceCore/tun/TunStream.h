// A captured TCP connection as a data-plane stream: the client's side of a forward.
#pragma once

#include "TunStack.h"

#include "dataplane/Stream.h"

namespace palvex::tun {

// Runs on `executor` (a strand): every operation of the stream must be called there.
std::unique_ptr<dataplane::Stream> makeTunStream(std::shared_ptr<TcpFlow> flow, boost::asio::any_io_executor executor);

} // namespace palvex::tun

// The IP information service's reply body, read for the activity page's exit address.
//
// Properties: a reply is taken or refused with a std::runtime_error, nothing else; a taken one
// names an address of the asked family (all of it: no text hidden behind a NUL) and holds only
// texts; every text, the refusal's included, is valid UTF-8, so the status reply stays JSON.
#include "FuzzCheck.h"

#include "Text.h"
#include "dataplane/IpInfo.h"

#include <boost/asio/ip/address.hpp>
#include <boost/json/serialize.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dp = palvex::dataplane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    for (const int family : {4, 6}) {
        try {
            const boost::json::object info = dp::readIpInfoReply(body, family, "DIRECT", "ip-api.com");
            const auto *ip = info.if_contains("ip");
            FUZZ_CHECK(ip && ip->is_string());
            FUZZ_CHECK(ip->as_string().find('\0') == boost::json::string::npos); // the parsers below stop at a NUL
            boost::system::error_code ec;
            const auto address = boost::asio::ip::make_address(std::string(ip->as_string()), ec);
            FUZZ_CHECK(!ec && address.is_v6() == (family == 6));
            for (const auto &field : info)
                FUZZ_CHECK(field.value().is_string() && refcore::isValidUtf8(field.value().as_string()));
            FUZZ_CHECK(refcore::isValidUtf8(boost::json::serialize(info)));
        } catch (const std::runtime_error &e) {
            FUZZ_CHECK(refcore::isValidUtf8(e.what()));
        }
    }
    return 0;
}

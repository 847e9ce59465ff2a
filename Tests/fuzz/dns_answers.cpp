// A name server's reply to the core's own A and AAAA queries (the profile's dns-server, or the
// system's), read into the DNS cache.
//
// Properties: no crash or undefined behaviour; every address read is a literal of the asked
// family that reads back as itself; aliases are names of a bounded length; records come only
// with a lifetime taken from the reply.
#include "FuzzCheck.h"

#include "dataplane/DnsReply.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace dp = palvex::dataplane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    for (const int type : {ns_t_a, ns_t_aaaa}) {
        const dp::DnsReplyRecords read = dp::readDnsReply(data, size, type);
        const int family = type == ns_t_a ? AF_INET : AF_INET6;
        for (const std::string &address : read.addresses) {
            unsigned char bytes[16];
            FUZZ_CHECK(inet_pton(family, address.c_str(), bytes) == 1);
            char text[INET6_ADDRSTRLEN];
            FUZZ_CHECK(inet_ntop(family, bytes, text, sizeof text) && address == text);
        }
        FUZZ_CHECK(type == ns_t_a || read.aliases.empty());
        for (const std::string &alias : read.aliases)
            FUZZ_CHECK(alias.size() < NS_MAXDNAME && std::strlen(alias.c_str()) == alias.size());
        // A reply holds at most one record per 11 bytes (name pointer, type, class, ttl, length).
        FUZZ_CHECK((read.addresses.size() + read.aliases.size()) * 11 <= size);
        if (read.addresses.empty())
            FUZZ_CHECK(read.addressTtl == 0);
    }
    return 0;
}

// Reading a name server's reply to an A or AAAA query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace palvex::dataplane {

struct DnsReplyRecords {
    std::vector<std::string> addresses; // of the asked type, as text
    std::uint32_t addressTtl = 0;       // the shortest of theirs
    std::vector<std::string> aliases;   // CNAME targets (A queries only)
    std::uint32_t aliasTtl = 0;         // the last alias's
};

// `type` is ns_t_a or ns_t_aaaa. A reply that does not parse has no records; a record that does
// not is skipped.
DnsReplyRecords readDnsReply(const unsigned char *reply, std::size_t size, int type);

} // namespace palvex::dataplane

/*
 * Parses a raw DNS reply with the resolver library's ns_ parser, collecting answer-section
 * addresses of the asked type as text and, for A queries, CNAME targets, each with a lifetime.
 */
#include "DnsReply.h"

#include <algorithm>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

namespace palvex::dataplane {

DnsReplyRecords readDnsReply(const unsigned char *reply, std::size_t size, int type)
{
    DnsReplyRecords out;
    ns_msg message;
    if (size == 0 || size > 65535 || ns_initparse(reply, int(size), &message) != 0)
        return out;
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr rr;
        if (ns_parserr(&message, ns_s_an, i, &rr) != 0)
            continue;
        char text[NS_MAXDNAME];
        // Address data must be exactly 4 bytes for A or 16 for AAAA, or the record is ignored. The
        // first address seeds addressTtl and later ones keep the minimum: TTLs 300 then 60 give
        // 60.
        if (ns_rr_type(rr) == type && ns_rr_rdlen(rr) == (type == ns_t_a ? 4 : 16)) {
            if (inet_ntop(type == ns_t_a ? AF_INET : AF_INET6, ns_rr_rdata(rr), text, sizeof text)) {
                out.addresses.emplace_back(text);
                out.addressTtl = out.addresses.size() == 1 ? ns_rr_ttl(rr) : std::min(out.addressTtl, std::uint32_t(ns_rr_ttl(rr)));
            }
        } else if (ns_rr_type(rr) == ns_t_cname && type == ns_t_a) {
            if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(rr), text, sizeof text) >= 0) {
                out.aliases.emplace_back(text);
                out.aliasTtl = ns_rr_ttl(rr);
            }
        }
    }
    return out;
}

} // namespace palvex::dataplane

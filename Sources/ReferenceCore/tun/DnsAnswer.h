// Answers to DNS queries that reach the device: a name gets its fake address (A), nothing else
// gets an answer of its own (an empty NOERROR, so clients settle on IPv4 and the fake address).
#pragma once

#include "FakeIpPool.h"

#include <optional>
#include <string>

namespace palvex::tun {

struct DnsQuestion {
    std::string name; // lower case, no trailing dot
    std::uint16_t type = 0;
};

// The question of a standard query with exactly one question; nullopt for anything else.
std::optional<DnsQuestion> readDnsQuery(const std::uint8_t *data, std::size_t size);
// The response to that query (`data` is the query itself); nullopt when it is not one to answer.
std::optional<std::string> answerDnsQuery(const std::uint8_t *data, std::size_t size, FakeIpPool &pool);

} // namespace palvex::tun

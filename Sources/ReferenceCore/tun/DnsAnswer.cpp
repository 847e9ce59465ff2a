/*
 * Parses a single-question standard DNS query and builds the reply from the query's own bytes.
 * readDnsQuery checks the header and decodes the name. answerDnsQuery then copies the header and
 * question, turns them into a response and, for type A only, appends one record with the name's
 * address from the pool. Every other type gets a response with no answers.
 */
#include "DnsAnswer.h"

#include <cctype>

namespace palvex::tun {
namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint32_t kFakeTtl = 1; // clients ask again; the name keeps its address meanwhile

} // namespace

std::optional<DnsQuestion> readDnsQuery(const std::uint8_t *data, std::size_t size)
{
    if (size < 12 || size > 512 + 1024)
        return std::nullopt;
    const bool response = data[2] & 0x80;
    const int opcode = (data[2] >> 3) & 0x0F;
    const int questions = data[4] << 8 | data[5];
    if (response || opcode != 0 || questions != 1)
        return std::nullopt;
    DnsQuestion q;
    std::size_t at = 12;
    for (;;) {
        if (at >= size)
            return std::nullopt;
        const std::size_t length = data[at++];
        if (length == 0)
            break;
        // A length byte over 63 has one of its top bits set, as a compression pointer (0xC0 and
        // up) does, so it is refused; 253 caps the dotted name.
        if (length > 63 || at + length > size || q.name.size() + length + 1 > 253)
            return std::nullopt; // compression pointers have no place in a question
        if (!q.name.empty())
            q.name += '.';
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char c = data[at + i];
            if (!(std::isalnum(c) || c == '-' || c == '_'))
                return std::nullopt;
            q.name += char(std::tolower(c));
        }
        at += length;
    }
    if (q.name.empty() || at + 4 > size)
        return std::nullopt;
    q.type = std::uint16_t(data[at] << 8 | data[at + 1]);
    const int qclass = data[at + 2] << 8 | data[at + 3];
    if (qclass != 1)
        return std::nullopt;
    return q;
}

std::optional<std::string> answerDnsQuery(const std::uint8_t *data, std::size_t size, FakeIpPool &pool)
{
    const auto question = readDnsQuery(data, size);
    if (!question)
        return std::nullopt;
    // The header and the question as asked (up to the end of QCLASS).
    std::size_t end = 12;
    // readDnsQuery has already checked every label, so this walk stays in bounds: for the name
    // bytes 1 a 1 b 0, end goes 12, 14, 16, then 21 past the root byte, QTYPE and QCLASS.
    while (data[end] != 0)
        end += std::size_t(data[end]) + 1;
    end += 5;
    std::string out(reinterpret_cast<const char *>(data), end);
    out[2] = char(0x80 | (data[2] & 0x01)); // QR, opcode 0, RD as asked
    out[3] = char(0x80);                    // RA, NOERROR
    // With every count zeroed and the copy cut at the question, anything after the question in the
    // query is neither copied nor claimed.
    out[6] = out[7] = out[8] = out[9] = out[10] = out[11] = 0;
    if (question->type == kTypeA) {
        const auto address = pool.addressFor(question->name);
        out[7] = 1;
        // The owner name is a pointer to offset 12, where the question's name starts; then type A,
        // class IN, the TTL, a length of 4 and the address.
        const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1,
                                        std::uint8_t(kFakeTtl >> 24), std::uint8_t(kFakeTtl >> 16), std::uint8_t(kFakeTtl >> 8), std::uint8_t(kFakeTtl),
                                        0, 4, address[0], address[1], address[2], address[3]};
        out.append(reinterpret_cast<const char *>(record), sizeof record);
    }
    return out;
}

} // namespace palvex::tun

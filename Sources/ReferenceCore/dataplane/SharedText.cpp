#include "SharedText.h"

#include "JsonText.h"
#include "Text.h"

namespace palvex::dataplane {

namespace {
// Shorter texts are escaped where they are written: keeping their JSON form would cost more than
// it saves.
constexpr std::size_t kKeptEscapeBytes = 256;
} // namespace

bool SharedText::validUtf8() const
{
    if (!m_text)
        return true;
    int known = m_text->utf8.load(std::memory_order_acquire);
    if (known == 0) {
        // Two first askers may both check: the answer is the same.
        known = refcore::isValidUtf8(m_text->text) ? 1 : 2;
        m_text->utf8.store(known, std::memory_order_release);
    }
    return known == 1;
}

void SharedText::appendSerializedJson(std::string &out) const
{
    if (!m_text || m_text->text.size() < kKeptEscapeBytes) {
        appendSerializedJsonString(out, str());
        return;
    }
    const Body &body = *m_text;
    std::call_once(body.escapedOnce, [&body] { appendSerializedJsonString(body.escaped, body.text); });
    out += body.escaped;
}

} // namespace palvex::dataplane

/*
 * Writes the stats reply one part at a time from a StatsView snapshot. appendPart maps a part
 * index onto the layout by subtracting each section's size in turn: head, policies, nodes joint,
 * nodes, history joint, history points, closing. With two policies, index 3 leaves 0 after the
 * head and both policies are subtracted, so it writes the nodes joint.
 */
#include "StatsReply.h"

#include "JsonText.h"

namespace palvex::dataplane {

namespace {

// Writes one object with the name under `key`. The name serializes itself, so its escaping comes
// from SharedText.
void appendNamed(std::string &out, const char *key, const SharedText &name, std::uint64_t up, std::uint64_t down)
{
    out += "{\"";
    out += key;
    out += "\":";
    name.appendSerializedJson(out);
    out += ",\"up\":";
    appendJsonNumber(out, up);
    out += ",\"down\":";
    appendJsonNumber(out, down);
    out += '}';
}

} // namespace

void StatsView::appendPart(std::string &out, std::size_t i) const
{
    if (i == 0) {
        out += "{\"up\":";
        appendJsonNumber(out, total.up);
        out += ",\"down\":";
        appendJsonNumber(out, total.down);
        out += ",\"active\":";
        out += std::to_string(active);
        out += ",\"policies\":[";
        return;
    }
    i -= 1;
    if (i < policies.size()) {
        // Each element except the first of its list is preceded by a comma, so the concatenated
        // parts stay valid JSON.
        if (i)
            out += ',';
        appendNamed(out, "name", policies[i].name, policies[i].totals.up, policies[i].totals.down);
        return;
    }
    i -= policies.size();
    if (i == 0) {
        out += "],\"nodes\":[";
        return;
    }
    i -= 1;
    if (i < nodes.size()) {
        if (i)
            out += ',';
        appendNamed(out, "name", nodes[i].name, nodes[i].totals.up, nodes[i].totals.down);
        return;
    }
    i -= nodes.size();
    if (i == 0) {
        out += "],\"history\":[";
        return;
    }
    i -= 1;
    if (i < history.size()) {
        const HistoryPoint &point = history[i];
        if (i)
            out += ',';
        out += "{\"time_ms\":";
        appendJsonNumber(out, point.timeMs);
        out += ",\"up\":";
        appendJsonNumber(out, point.up);
        out += ",\"down\":";
        appendJsonNumber(out, point.down);
        out += ",\"policies\":[";
        for (std::size_t r = 0; r < point.policies.size(); ++r) {
            if (r)
                out += ',';
            const auto &rate = point.policies[r];
            // A rate names its policy by number, so group must be a valid index into policyNames.
            appendNamed(out, "policy", policyNames[rate.group], rate.up, rate.down);
        }
        out += "]}";
        return;
    }
    // The last part, parts() - 1, lands here and closes both the history list and the object.
    out += "]}";
}

} // namespace palvex::dataplane

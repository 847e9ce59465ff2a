/*
 * Remembers, per profile path, the policy groups folded on the policies page, and keeps them as
 * one JSON object in the user defaults. setCollapsed and isCollapsed work on the in-memory map.
 * decode and encode convert the map from and to UTF-8 JSON bytes, and load, store and update wrap
 * these around a Defaults object. Decoding is all or nothing: any malformed part gives an empty
 * state.
 */
#include "config/PolicyGroupCollapseState.h"

#include "Platform/Defaults.h"
#include "Platform/Text.h"

#include <boost/json.hpp>

#include <QStringList>

#include <algorithm>

namespace json = boost::json;

namespace {

std::optional<QString> decodeString(const json::value &value)
{
    if (!value.is_string())
        return std::nullopt;
    const json::string &s = value.get_string();
    // Invalid UTF-8 yields nullopt, which decode treats like a non-string element.
    return Text::decodeUtf8Strict(QByteArrayView(s.data(), qsizetype(s.size())));
}

json::string_view view(const QByteArray &utf8)
{
    // The view borrows the bytes, so the QByteArray must live until the JSON value has copied
    // them; in encode the temporary lives through its statement.
    return json::string_view(utf8.constData(), std::size_t(utf8.size()));
}

} // namespace

void PolicyGroupCollapseState::setCollapsed(bool collapsed, const QString &group, const QString &profile)
{
    if (collapsed) {
        profiles[profile].insert(group);
        return;
    }
    // Unfolding in an unknown profile does nothing. Emptying a set removes the profile, which
    // keeps the rule that no profile maps to an empty set, so operator== and encode see no empty
    // entries.
    const auto found = profiles.find(profile);
    if (found == profiles.end())
        return;
    found->remove(group);
    if (found->isEmpty())
        profiles.erase(found);
}

bool PolicyGroupCollapseState::isCollapsed(const QString &group, const QString &profile) const
{
    // value() gives an empty set for an unknown profile, so the answer is false.
    return profiles.value(profile).contains(group);
}

PolicyGroupCollapseState PolicyGroupCollapseState::decode(const QByteArray &data)
{
    json::error_code error;
    // The error-code overload reports bad JSON through error instead of throwing.
    const json::value root = json::parse(json::string_view(data.constData(), std::size_t(data.size())), error);
    if (error || !root.is_object())
        return {};
    PolicyGroupCollapseState state;
    for (const json::key_value_pair &member : root.get_object()) {
        const std::optional<QString> profile =
            Text::decodeUtf8Strict(QByteArrayView(member.key().data(), qsizetype(member.key().size())));
        // One bad key or non-array value discards everything read so far: {"a":["x"],"b":1}
        // decodes to no folded groups.
        if (!profile || !member.value().is_array())
            return {};
        QSet<QString> groups;
        for (const json::value &element : member.value().get_array()) {
            const std::optional<QString> group = decodeString(element);
            if (!group)
                return {};
            groups.insert(*group);
        }
        // An empty set is never written; one found in the data means no folded groups there.
        if (!groups.isEmpty())
            state.profiles.insert(*profile, groups);
    }
    return state;
}

QByteArray PolicyGroupCollapseState::encode() const
{
    json::object root;
    for (auto it = profiles.cbegin(); it != profiles.cend(); ++it) {
        if (it->isEmpty())
            continue;
        // Sorted so that an unchanged state writes the same bytes and the store sees no change.
        QStringList names(it->cbegin(), it->cend());
        std::sort(names.begin(), names.end());
        json::array groups;
        for (const QString &name : names)
            groups.emplace_back(view(name.toUtf8()));
        // Keys and group names are written as UTF-8, the form decode expects.
        root[view(it.key().toUtf8())] = std::move(groups);
    }
    const std::string text = json::serialize(root);
    return QByteArray(text.data(), qsizetype(text.size()));
}

PolicyGroupCollapseState PolicyGroupCollapseState::load(const Defaults &defaults)
{
    // A missing key gives empty bytes, which fail to parse and so read as no folded groups.
    return decode(defaults.data(defaultsKey).value_or(QByteArray()));
}

void PolicyGroupCollapseState::store(Defaults &defaults) const
{
    defaults.setData(defaultsKey, encode());
}

void PolicyGroupCollapseState::update(Defaults &defaults, bool collapsed, const QString &group, const QString &profile)
{
    // Each call starts from the stored data rather than from a copy held by the page.
    PolicyGroupCollapseState state = load(defaults);
    state.setCollapsed(collapsed, group, profile);
    state.store(defaults);
}

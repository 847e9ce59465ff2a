// The pure parts of adding and editing subscriptions: the entry line, a free entry name, the
// address check, and how a rename maps group and option names and the selections side file.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace SubscriptionEntry {

// Begins with "http://", "https://" or "file://", exactly.
bool isSubscriptionURL(const QString &text);

// "<name> = policy-path=\"<url>\", update-interval=<s>[, policy-regex-filter=\"<f>\"][, user-agent=\"<ua>\"]";
// hours below 1 count as 1; the filter goes in untrimmed when it is not blank, the User-Agent when
// it is not empty.
QString line(const QString &name, const QString &url, const QString &filter, const QString &userAgent, qint64 hours);

// The base ("Node" when empty) when no [Proxy], [Proxy Group] or [Subscription] entry bears it,
// else the base, a space and the first free number from 2.
QString uniqueName(const QString &base, const QString &text);

// A group or option name after a rename: the old name itself (legacy sources only) becomes the
// new one; a reference into the old subscription becomes one into the new; others stay.
QString mapReference(const QString &text, const QString &from, const QString &to, bool legacy);

// The side file with every key and value mapped; none when it is not one JSON object of strings
// (then it is left alone). A key met twice keeps the later value.
std::optional<QByteArray> renamedSelections(const QByteArray &json, const QString &from, const QString &to, bool legacy);

// The policy groups of the profile `text` that reject every connection once the subscription
// `source` gives no node: groups without a "policy-path" whose "use" sources are that one alone (or
// none) and whose members all are its nodes or groups found so; never a proxy chain or a
// network-condition group. In profile order.
QStringList groupsFedOnlyBy(const QString &text, const QString &source);

// Spaces and tabs only, never line breaks.
QString trimBlanks(const QString &text);

} // namespace SubscriptionEntry

// Subscription node references: "@<source>/<name>", both parts percent-encoded, the form in which the
// profile and the core name a node (or, with "group/" after the slash, a group) that came from a
// subscription.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// "@" + encoded source + "/" + encoded name; with an empty name, the prefix of every reference into
// that subscription.
QString subscriptionNodeReference(QStringView source, QStringView name);
// "source / name" (" · 策略组" after an imported group); any other text, or one that does not
// decode, comes back unchanged.
QString subscriptionNodeLabel(const QString &reference);
// The node or group name alone; a name part that does not decode is shown undecoded.
QString subscriptionShortLabel(const QString &reference);

namespace NodeReference {

// Encodes one part: scalars up to U+0020, control and format characters (Cc, Cf) and % / , = | " @
// become %XX of their UTF-8 bytes; everything else stays.
QString encodePart(QStringView part);
// Strict percent-decoding: a "%" without two hex digits or bytes that are not UTF-8 give nullopt;
// "+" stays "+".
std::optional<QString> decodePart(QStringView part);

struct Parts {
    QStringView source; // between "@" and the first "/"
    QStringView name; // after that "/", without a leading "group/"
    bool isGroup = false;
};
// Splits a reference; nullopt for text that is not one (no leading "@" or no "/").
std::optional<Parts> split(QStringView text);

} // namespace NodeReference

// One [Rule] line of a profile as a record: type, value, policy and the trailing options.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

class PackedStrings;

struct ConfigRule {
    QString type = QStringLiteral("DOMAIN-SUFFIX"); // as written; its upper-case form is one of types()
    QString value;                                  // empty for FINAL
    QString policy = QStringLiteral("DIRECT");
    QString options; // the parts after the policy joined by ",", or empty

    bool operator==(const ConfigRule &) const = default;

    // The rule types in the order the rule editor offers them.
    static const QStringList &types();

    // Cuts a rule line at the commas outside parentheses; every part trimmed, the last one always
    // kept (so "" gives one empty part and a trailing comma an empty last part).
    static QStringList split(QStringView line);

    // Nothing when the line is not a rule of a known type and shape. With `strings`, the fields are
    // copied into its shared blocks (for listing many rules at once).
    static std::optional<ConfigRule> fromLine(QStringView line, PackedStrings *strings = nullptr);

    // type,value,policy[,options] joined without spaces; a final rule drops its value.
    QString serialised() const;

    // What the rule editor does before it saves: trims every field, clears a final rule's value.
    void normalise();

    bool isFinal() const;
};

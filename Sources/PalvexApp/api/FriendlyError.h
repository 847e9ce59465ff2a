// Turns raw failure text (the core's English, the system's messages, our own Chinese sentences)
// into a short Chinese headline, a hint on what to do, and the raw text as detail.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct FriendlyError {
    QString headline;
    std::optional<QString> hint; // may hold one line feed
    std::optional<QString> detail;

    bool operator==(const FriendlyError &) const = default;

    // One known problem: the first rule with a pattern contained in the lower-cased text wins.
    struct Rule {
        QStringList patterns; // lower case
        QString headline;
        QString hint;
    };

    // The fixed, ordered table of known problems; built once, thread-safe.
    static const std::vector<Rule> &rules();

    // Never fails; fills the detail for every text, the empty one included, and the hint for all
    // but a readable sentence of ours that stands alone (it needs none). Any thread.
    static FriendlyError explain(const QString &raw);

private:
    // A failure that leads with a sentence of ours: that sentence as the headline, the cause (with
    // what it means, when known) as the hint.
    static std::optional<FriendlyError> led(const QString &raw);
    // An action of ours that failed on the network stack alone ("全部断开失败：Connection refused").
    static std::optional<FriendlyError> failedOnTransport(const QString &raw);
    static bool isReadable(QStringView line);
};

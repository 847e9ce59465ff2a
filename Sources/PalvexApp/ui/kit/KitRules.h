// The kit's rules as pure functions of plain values; the widgets paint their results.
#pragma once

#include "DesignSystem.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

struct FriendlyError;

// The run state as the status controls show it (a failure's message is not shown).
enum class RunState { stopped, starting, running, failed };

namespace KitRules {

struct LatencyStyle {
    QString text;
    DS::ColorToken tone;
    bool operator==(const LatencyStyle &) const = default;
};
// Absent: "未测试"; negative: "失败"; else "<n> ms", graded at 300 and 500.
LatencyStyle latencyStyle(std::optional<qint64> latency);

struct LatencyBadgeLook {
    bool dot;
    QString text;           // shown (translated by the widget)
    DS::ColorToken tone;
    double textOpacity;     // 0.7 for the dash
    double opacity;         // 0.5 while testing
    QString accessibleName; // untranslated key
    bool operator==(const LatencyBadgeLook &) const = default;
};
LatencyBadgeLook latencyBadge(std::optional<qint64> latency, bool testing);

struct StateLook {
    DS::ColorToken tone;
    QString symbol;
    bool pulse;
    bool operator==(const StateLook &) const = default;
};
StateLook stateLook(RunState state);

struct PillTint {
    DS::ColorToken tint;
    bool active;
    bool operator==(const PillTint &) const = default;
};
PillTint pillTint(bool on, bool warning);

// The takeover controls act when no preview core is attached and a worker runs or a switch may start.
bool takeoverControlEnabled(bool attached, bool workerRunning, bool canToggleTakeover);

struct ButtonLook {
    QString title;
    QString symbol;
    QString help; // a key: exact table lookup only
    bool operator==(const ButtonLook &) const = default;
};
ButtonLook systemProxyButton(bool displayedOn);

struct TestAllLook {
    bool measuring;  // progress indicator and count instead of the label
    QString text;
    QString symbol;  // only when idle
    bool enabled;
    bool operator==(const TestAllLook &) const = default;
};
TestAllLook testAll(bool measuring, int total, int remaining, bool canTestNodes);

// The badge symbol of a notice: ".triangle.fill" removed, then ".fill".
QString noticeSymbol(QString icon);

struct ErrorTextParts {
    QString headline;
    std::optional<QString> hint;
    bool showExample;
    std::optional<QString> details; // the disclosure's content, when it is shown
    bool operator==(const ErrorTextParts &) const = default;
};
ErrorTextParts errorText(const QString &raw, const std::optional<QString> &example);
// Whether every line of `error`'s detail is already shown, as the headline, as the hint, or as
// the cause the hint ends with ("…：<line>"): shown once more it would say the same thing twice
// (a sentence of ours with its cause, such as a check that timed out). Also true without a detail.
bool detailRepeatsShown(const FriendlyError &error);

struct BigNumberValue {
    double number;
    int decimals;
    bool operator==(const BigNumberValue &) const = default;
};
// `groupSeparator` is the locale's; ASCII "," is always dropped.
BigNumberValue bigNumber(const QString &value, QChar groupSeparator = QChar(u','));

// "%.*f" of the value (0 when negative or not finite), precision clamped to 0…2, glibc rounding.
QString metricText(double value, int decimals);

// Seconds before an item of a list rises into place.
double entranceDelay(int index);

// How far the page header's trailing edge is padded to end where the scroll content ends.
// Several viewports measured inside one page: the widest counts.
double pageScrollInset(const QList<double> &viewports, double outer);

struct StatusBadgeLook {
    DS::ColorToken text;
    double washOpacity;
    bool operator==(const StatusBadgeLook &) const = default;
};
// `tone` absent is the secondary tone.
StatusBadgeLook statusBadge(std::optional<DS::ColorToken> tone);

// Whether `area` lies wholly inside a card's fill (the card occupying `card`, its corners of
// `radius`), clear of its hairline border: what shows there is the plain surface colour.
bool insideCardFill(const QRectF &card, qreal radius, const QRectF &area);

} // namespace KitRules

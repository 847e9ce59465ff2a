/*
 * Pure helpers for the kit's widgets: latency text and tone, the run-state look, button and pill
 * looks, test-all progress text, splitting error text, parsing and formatting numbers, entrance
 * delays, scroll inset and a test for points inside a rounded card. `latencyBadge` builds on
 * `latencyStyle`. `errorText` uses `detailRepeatsShown` to drop a detail that only repeats what is
 * already shown. Nothing keeps state between calls.
 */
#include "KitRules.h"

#include <algorithm>

#include "KitTexts.h"

#include "api/FriendlyError.h"

#include <charconv>
#include <cmath>

namespace KitRules {

LatencyStyle latencyStyle(std::optional<qint64> latency)
{
    if (!latency)
        return {KitTexts::untested, DS::ColorToken::ink3};
    if (*latency < 0)
        return {KitTexts::failed, DS::ColorToken::fail};
    const QString text = QString::number(*latency) + QStringLiteral(" ms");
    // Thresholds: below 300 is ok, 300 to 499 is warn, 500 and up is fail. Example: 299 gives "299
    // ms" in ok, and 500 gives "500 ms" in fail.
    if (*latency < 300)
        return {text, DS::ColorToken::ok};
    if (*latency < 500)
        return {text, DS::ColorToken::warn};
    return {text, DS::ColorToken::fail};
}

LatencyBadgeLook latencyBadge(std::optional<qint64> latency, bool testing)
{
    const LatencyStyle style = latencyStyle(latency);
    LatencyBadgeLook look;
    look.dot = latency.has_value();
    // An untested badge shows a dash, no dot and dimmed text, but its accessible name keeps the
    // untested text. Testing halves the whole badge's opacity and appends the retesting note.
    look.text = latency ? style.text : QStringLiteral("—");
    look.tone = latency ? style.tone : DS::ColorToken::ink3;
    look.textOpacity = latency ? 1.0 : 0.7;
    look.opacity = testing ? 0.5 : 1.0;
    look.accessibleName = style.text + (testing ? KitTexts::retesting : QString());
    return look;
}

StateLook stateLook(RunState state)
{
    switch (state) {
    case RunState::stopped: return {DS::ColorToken::off, QStringLiteral("power"), false};
    case RunState::starting: return {DS::ColorToken::warn, QStringLiteral("ellipsis"), false};
    case RunState::running: return {DS::ColorToken::ok, QStringLiteral("checkmark"), true};
    case RunState::failed: return {DS::ColorToken::fail, QStringLiteral("exclamationmark"), false};
    }
    // Reached only by a value outside the enum's listed cases.
    return {DS::ColorToken::off, QStringLiteral("power"), false};
}

PillTint pillTint(bool on, bool warning)
{
    // Warning wins over on.
    if (warning)
        return {DS::ColorToken::warn, true};
    if (on)
        return {DS::ColorToken::ok, true};
    return {DS::ColorToken::ink2, false};
}

bool takeoverControlEnabled(bool attached, bool workerRunning, bool canToggleTakeover)
{
    // While attached, the control is always disabled.
    return !attached && (workerRunning || canToggleTakeover);
}

ButtonLook systemProxyButton(bool displayedOn)
{
    if (displayedOn)
        return {KitTexts::proxyOff, QStringLiteral("power"), KitTexts::proxyOffHelp};
    return {KitTexts::proxyOn, QStringLiteral("network"), KitTexts::proxyOnHelp};
}

TestAllLook testAll(bool measuring, int total, int remaining, bool canTestNodes)
{
    const bool enabled = canTestNodes && !measuring;
    if (!measuring)
        return {false, KitTexts::testAll, QStringLiteral("speedometer"), enabled};
    // With no known total, the plain testing text shows without a count. Example: total 10 and
    // remaining 4 give the prefix with "6/10".
    if (total <= 0)
        return {true, KitTexts::testing, QString(), enabled};
    // More left than counted (a stale count) shows 0 done, never a negative count.
    const int done = std::max(0, total - remaining);
    return {true, KitTexts::testingCountPrefix + QString::number(done) + u'/' + QString::number(total), QString(),
            enabled};
}

QString noticeSymbol(QString icon)
{
    // The order matters: removing ".fill" first would leave ".triangle" behind. Example:
    // "exclamationmark.triangle.fill" becomes "exclamationmark".
    icon.remove(QStringLiteral(".triangle.fill"));
    icon.remove(QStringLiteral(".fill"));
    return icon;
}

ErrorTextParts errorText(const QString &raw, const std::optional<QString> &example)
{
    const FriendlyError e = FriendlyError::explain(raw);
    ErrorTextParts parts;
    parts.headline = e.headline;
    parts.hint = e.hint;
    // The example shows only when one was given and the raw text contains the format-error marker.
    parts.showExample = example.has_value() && raw.contains(KitTexts::formatError);
    if (!detailRepeatsShown(e))
        parts.details = e.detail;
    return parts;
}

bool detailRepeatsShown(const FriendlyError &error)
{
    // No detail counts as repeating, so `errorText` leaves details empty.
    if (!error.detail)
        return true;
    const QString headline = error.headline.trimmed();
    const QString hint = error.hint.value_or(QString()).trimmed();
    for (QStringView line : QStringView(*error.detail).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line == headline || line == hint)
            continue;
        // Skips a line that the hint ends with, right after a full-width colon. Example: hint
        // "Cause：timeout" and line "timeout". Any other non-empty line makes the detail worth
        // showing.
        if (hint.endsWith(line) && hint.size() > line.size() && hint.at(hint.size() - line.size() - 1) == u'：')
            continue;
        return false;
    }
    return true;
}

BigNumberValue bigNumber(const QString &value, QChar groupSeparator)
{
    QString cleaned = value;
    // Commas are always removed, as is the locale's group separator when given. Decimals counts
    // the digits after the first dot, up to a second dot or the end. Example: "1,234.56" gives
    // 1234.56 and 2. Unparsable or infinite text gives 0 but still counts decimals.
    cleaned.remove(u',');
    if (!groupSeparator.isNull())
        cleaned.remove(groupSeparator);
    bool ok = false;
    const double number = cleaned.toDouble(&ok); // C locale: "." is the decimal point
    int decimals = 0;
    const qsizetype dot = cleaned.indexOf(u'.');
    if (dot >= 0) {
        const qsizetype next = cleaned.indexOf(u'.', dot + 1);
        decimals = int((next < 0 ? cleaned.size() : next) - dot - 1);
    }
    return {ok && std::isfinite(number) ? number : 0.0, decimals};
}

QString metricText(double value, int decimals)
{
    // Precision is clamped to 0–2, and negative, NaN or infinite values show as 0. Example:
    // 3.14159 with 4 decimals gives "3.14". 400 chars fits the largest double in fixed notation
    // (309 digits plus 2 decimals).
    const int precision = std::clamp(decimals, 0, 2);
    if (!std::isfinite(value) || value < 0)
        value = 0;
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

double entranceDelay(int index)
{
    // Index 0 waits 0 s; index 6 and beyond is capped at 0.21 s.
    return std::clamp(index, 0, 6) * 0.035;
}

double pageScrollInset(const QList<double> &viewports, double outer)
{
    double viewport = 0;
    for (const double v : viewports)
        viewport = std::max(viewport, v);
    // Uses the tallest viewport; with none positive there is no inset. Example: viewports {300,
    // 500} and outer 520 give 20.
    if (!(viewport > 0))
        return 0;
    return std::max(0.0, outer - viewport);
}

StatusBadgeLook statusBadge(std::optional<DS::ColorToken> tone)
{
    // Without a tone, the neutral ink at a lighter 0.08 fill.
    if (!tone)
        return {DS::ColorToken::ink2, 0.08};
    return {*tone, 0.1};
}

bool insideCardFill(const QRectF &card, qreal radius, const QRectF &area)
{
    // The rounded rectangle is convex: an area is inside when its four corners are. The hairline
    // border and its anti-aliasing stay outside the shrunk shape tested.
    constexpr qreal border = 1.5;
    const QRectF fill = card.adjusted(border, border, -border, -border);
    const qreal r = std::max<qreal>(0, radius - border);
    if (area.isEmpty() || fill.isEmpty())
        return false;
    for (const QPointF &corner : { area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight() }) {
        if (!fill.contains(corner))
            return false;
        // dx and dy measure how far the corner lies beyond the fill shrunk by r on each side.
        // Example: r 10 and a corner 8 right and 8 below that inner box gives 128 > 100, so it
        // lies in the rounded-off part.
        const qreal dx = corner.x() - std::clamp(corner.x(), fill.left() + r, fill.right() - r);
        const qreal dy = corner.y() - std::clamp(corner.y(), fill.top() + r, fill.bottom() - r);
        if (dx * dx + dy * dy > r * r)
            return false;
    }
    return true;
}

} // namespace KitRules

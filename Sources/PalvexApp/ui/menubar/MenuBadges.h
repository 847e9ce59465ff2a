// The two badges a menu row can draw in its right-hand column: the outbound mode's letter and a
// latency figure.
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;
class QPalette;

enum class MenuModeBadge { direct, global, rule };

namespace MenuModeBadges {
// "D", "G", "R".
QString letter(MenuModeBadge badge);
void draw(QPainter &painter, const QRectF &rect, MenuModeBadge badge, DS::Scheme scheme);
} // namespace MenuModeBadges

struct MenuLatencyBadge {
    static inline const QString testingText = QStringLiteral("测试中…");

    QString text;                  // the detail as shown
    std::optional<qint64> latency; // −1: timed out or failed; none: not tested

    bool operator==(const MenuLatencyBadge &) const = default;

    // "<digits> ms" gives that latency; "超时" and "失败" (or their translations) −1; "未测试" (or
    // its translation) a badge without latency; anything else, or none, no badge.
    static std::optional<MenuLatencyBadge> parse(const std::optional<QString> &detail);
    // The badges' monospaced font, 12 pixels.
    static QFont font();

    // The text's width rounded up plus 12, by 17.
    QSizeF size() const;
    QColor fill(DS::Scheme scheme) const;
    void draw(QPainter &painter, const QRectF &rect, DS::Scheme scheme) const;
};

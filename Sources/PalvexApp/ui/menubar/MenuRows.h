// Lines the rows of one menu up in a common right-hand column: the rows the builder gives, plus
// a row for every shortcut, submenu and information item, all as wide as the widest item.
#pragma once

#include "ui/menubar/MenuBadges.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

class QAction;
class QMenu;

namespace MenuRows {

inline constexpr int rowHeight = 24;

struct RightColumn {
    QAction *item = nullptr;
    QString name {};
    std::optional<QString> detail {};
    QColor color {}; // plain detail text; invalid: the tertiary label colour
    bool dimmed = false;
    std::optional<MenuModeBadge> badge {};
    int height = rowHeight;
    // Whether a latency detail also gives the item a coloured dot for an exported menu.
    bool latencyDot = true;
};

// Characters of a row's name, and of its detail, that a row shows at most.
inline constexpr qsizetype shownCharacters = 64;

// Returns every aligned row, the given ones first, then the added ones in menu order. Rows whose
// item is a widget action get (or update in place) a MenuColumnView; the menu's minimum width
// becomes the common width and never shrinks here. Every row's item also carries plain text
// (name and detail) and, for a latency, a coloured dot unless the row wants no image: an exported
// menu keeps only those.
QList<RightColumn> alignRightColumn(QMenu *menu, QList<RightColumn> rows);

} // namespace MenuRows

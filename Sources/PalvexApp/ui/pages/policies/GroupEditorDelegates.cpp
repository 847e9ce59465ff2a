/*
 * Draws the group editor's candidate and member rows by hand with QPainter, taking every title,
 * flag and symbol from the model's roles. The file-local helpers draw a glyph, a two-line label
 * and the hover or selection background. Each delegate's paint lays its parts out left to right
 * from a running x and right to left from the row's right edge, so the label gets the space that
 * is left. The member row's checkbox, remove and badge rectangles come from static functions that
 * paint, editorEvent and helpEvent all call, so a click or tooltip lands on what was drawn.
 */
#include "GroupEditorDelegates.h"

#include "GroupEditorModels.h"
#include "GroupEditorTexts.h"

#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::FontToken;

namespace {

// Save and restore keep the symbol font and pen from leaking into whatever the caller draws next.
void glyph(QPainter &p, const QRectF &box, const QString &symbol, int size, const QColor &color)
{
    p.save();
    p.setFont(Symbols::font(size));
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, Symbols::glyph(symbol));
    p.restore();
}

// Title over detail, left-aligned in `box`: the title elided in the middle, the detail at the end.
void titleAndDetail(QPainter &p, const QRect &box, const QString &title, const QString &detail,
                    ColorToken detailTone, const QWidget *widget)
{
    const QFont titleFont = DS::font(FontToken::label);
    const QFont detailFont = DS::font(FontToken::caption);
    const QFontMetrics tm(titleFont);
    const QFontMetrics dm(detailFont);
    // The title line, a 1-pixel gap and the detail line are centred as one block; for example, 16-
    // and 14-pixel lines give 31 pixels, so a 44-pixel box starts the title 6 pixels down.
    const int height = tm.height() + 1 + dm.height();
    const int top = box.top() + (box.height() - height) / 2;
    p.setFont(titleFont);
    p.setPen(DS::color(ColorToken::ink, widget));
    p.drawText(QRect(box.left(), top, box.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               BoundedElide::elide(tm, title, Qt::ElideMiddle, box.width()));
    p.setFont(detailFont);
    p.setPen(DS::color(detailTone, widget));
    p.drawText(QRect(box.left(), top + tm.height() + 1, box.width(), dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               BoundedElide::elide(dm, detail, Qt::ElideRight, box.width()));
}

void rowBackground(QPainter &p, const QStyleOptionViewItem &option, const QWidget *widget)
{
    // Idle rows draw nothing, so the view's own background shows through.
    if (!(option.state & QStyle::State_MouseOver) && !(option.state & QStyle::State_Selected))
        return;
    QPainterPath path;
    // The 2- and 1-pixel insets leave a gap between neighbouring highlighted rows and the view's
    // edges.
    path.addRoundedRect(QRectF(option.rect).adjusted(2, 1, -2, -1), 8, 8);
    QColor fill = DS::color(ColorToken::wellStrong, widget);
    p.fillPath(path, fill);
}

} // namespace

void GroupEditorPaint::checkbox(QPainter &p, const QRectF &box, bool on, const QWidget *widget)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1-pixel outline on pixel centres so it draws crisp.
    path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    if (on) {
        p.fillPath(path, DS::color(ColorToken::accentSolid, widget));
        // The checkmark is 2 pixels smaller than the box, which is 12 for the 14-pixel boxes the
        // delegates pass.
        glyph(p, box, u"checkmark"_s, int(box.height()) - 2, Qt::white);
    } else {
        p.fillPath(path, DS::color(ColorToken::surface, widget));
        p.setPen(QPen(DS::color(ColorToken::stroke, widget), 1));
        p.drawPath(path);
    }
    p.restore();
}

// ---- Candidates

void CandidateDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    rowBackground(*p, option, widget);
    const QRect r = option.rect;
    // Layout runs from an 8-pixel margin: the optional 14-pixel checkbox and 10-pixel gap, then
    // the 16-pixel symbol and 10-pixel gap.
    int x = r.left() + 8;
    if (index.data(CandidateListModel::ChoosingRole).toBool()) {
        GroupEditorPaint::checkbox(*p, QRectF(x, r.center().y() - 7, 14, 14),
                                   index.data(CandidateListModel::SelectedRole).toBool(), widget);
        x += 14 + 10;
    }
    glyph(*p, QRectF(x, r.top(), 16, r.height()), index.data(CandidateListModel::SymbolRole).toString(), 16,
          DS::color(ColorToken::ink2, widget));
    x += 16 + 10;
    const bool member = index.data(CandidateListModel::MemberRole).toBool();
    // The mark sits 8 pixels in from the right edge; in a 300-pixel row starting at 0, its left
    // edge is 299 - 26 = 273.
    const QRect mark(r.right() - 8 - 18, r.top(), 18, r.height());
    glyph(*p, mark, member ? u"checkmark.circle.fill"_s : u"plus.circle"_s, 18,
          DS::color(member ? ColorToken::accent : ColorToken::ink3, widget));
    // The label ends 6 pixels before the mark, so in that 300-pixel row without a checkbox it is
    // 273 - 6 - 34 = 233 pixels wide.
    titleAndDetail(*p, QRect(x, r.top(), mark.left() - 6 - x, r.height()),
                   index.data(CandidateListModel::TitleRole).toString(),
                   index.data(CandidateListModel::DetailRole).toString(), ColorToken::ink3, widget);
    p->restore();
}

QSize CandidateDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // Only the height is fixed; 200 is a minimum width that the view stretches to its own width.
    return {200, rowHeight};
}

// ---- Members

QRect MemberDelegate::checkboxRect(const QRect &row)
{
    // The same 14-pixel square, 8 pixels in and vertically centred, that CandidateDelegate draws.
    return {row.left() + 8, row.center().y() - 7, 14, 14};
}

QRect MemberDelegate::removeRect(const QRect &row)
{
    // A 22-pixel square 8 pixels from the right edge, centred vertically.
    return {row.right() - 8 - 22, row.center().y() - 11, 22, 22};
}

QRect MemberDelegate::badgeRect(const QRect &row, const QFont &font)
{
    // The badge width is the text width plus an 8-pixel left pad, the 6-pixel dot, a 6-pixel gap
    // and a 10-pixel right pad; paint insets the text by exactly these amounts.
    const int width = QFontMetrics(font).horizontalAdvance(Localization::translate(GroupEditorTexts::missing)) + 8 + 6
        + 6 + 10;
    const QRect remove = removeRect(row);
    return {remove.left() - 8 - width, row.center().y() - 11, width, 22};
}

void MemberDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    rowBackground(*p, option, widget);
    const QRect r = option.rect;
    int x = r.left() + 8;
    if (index.data(MemberListModel::ChoosingRole).toBool()) {
        GroupEditorPaint::checkbox(*p, checkboxRect(r), index.data(MemberListModel::SelectedRole).toBool(), widget);
        x += 14 + 10;
    }
    // A monospaced font at caption size keeps position numbers of different digits the same width
    // in their 20-pixel right-aligned column.
    QFont digits(DS::monospacedFamily());
    digits.setPixelSize(DS::font(FontToken::caption).pixelSize());
    p->setFont(digits);
    p->setPen(DS::color(ColorToken::ink3, widget));
    p->drawText(QRect(x, r.top(), 20, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                QString::number(index.data(MemberListModel::PositionRole).toInt()));
    x += 20 + 8;
    glyph(*p, QRectF(x, r.top(), 16, r.height()), u"line.3.horizontal"_s, 16, DS::color(ColorToken::ink3, widget));
    x += 16 + 10;

    const QRect remove = removeRect(r);
    glyph(*p, remove, u"minus.circle"_s, 18, DS::color(ColorToken::ink3, widget));
    // Without a badge the label runs to 6 pixels before the remove button.
    int right = remove.left() - 6;
    if (index.data(MemberListModel::MissingRole).toBool()) {
        const QFont small = DS::font(FontToken::small);
        // The badge's width depends on this font, so helpEvent has to pass the same small font to
        // hit the drawn capsule.
        const QRect badge = badgeRect(r, small);
        const QColor warn = DS::color(ColorToken::warn, widget);
        QColor wash = warn;
        wash.setAlphaF(0.12);
        QPainterPath capsule;
        // A corner radius of half the height turns the rectangle into a capsule.
        capsule.addRoundedRect(QRectF(badge), badge.height() / 2.0, badge.height() / 2.0);
        p->fillPath(capsule, wash);
        p->setBrush(warn);
        p->setPen(Qt::NoPen);
        p->drawEllipse(QRectF(badge.left() + 8, badge.center().y() - 2.5, 6, 6));
        p->setFont(small);
        p->setPen(warn);
        p->drawText(badge.adjusted(8 + 6 + 6, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    Localization::translate(GroupEditorTexts::missing));
        // With a badge the label stops 6 pixels before it and is elided to fit.
        right = badge.left() - 6;
    }
    titleAndDetail(*p, QRect(x, r.top(), right - x, r.height()), index.data(MemberListModel::TitleRole).toString(),
                   index.data(MemberListModel::DetailRole).toString(), ColorToken::ink2, widget);
    p->restore();
}

QSize MemberDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {200, rowHeight};
}

bool MemberDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    // Acting on release rather than press leaves presses to the view, which uses them for
    // selection and for starting a drag.
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QPoint at = mouse->position().toPoint();
            // The remove target is 3 pixels larger on each side than the drawn 22-pixel button, so
            // 28 by 28.
            if (removeRect(option.rect).adjusted(-3, -3, 3, 3).contains(at)) {
                if (onRemove)
                    onRemove(index);
                // The click is consumed even with no callback set, so it never reaches the view.
                return true;
            }
            // While choosing, the row's box and the row around it tick the member.
            if (index.data(MemberListModel::ChoosingRole).toBool()) {
                // While choosing, the whole row toggles, not only checkboxRect; the remove button
                // is tested first, so it still removes.
                if (onToggle)
                    onToggle(index);
                return true;
            }
        }
    }
    // Other events, and left releases outside choosing that miss the remove button, go to the
    // default handling.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool MemberDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                               const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip) {
        QString help;
        // Here the remove rectangle is tested at its drawn size, without the 3-pixel margin clicks
        // get.
        if (removeRect(option.rect).contains(event->pos()))
            help = GroupEditorTexts::remove;
        else if (index.data(MemberListModel::MissingRole).toBool()
                 && badgeRect(option.rect, DS::font(FontToken::small)).contains(event->pos()))
            help = GroupEditorTexts::missingHelp;
        // Anywhere else on the row shows no custom tooltip and falls through to the default.
        if (!help.isEmpty()) {
            QToolTip::showText(event->globalPos(), Localization::translateKey(help), view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// The option grid of an expanded policy-group card. It is as tall as all of its options laid out
// in adaptive columns, yet holds chip widgets only for the rows in view (and a row on either side):
// chips are made, or taken back from those that left the view, as the page scrolls, and a newer
// copy of the group updates only the chips whose option or selection changed.
#pragma once

#include "GroupCard.h"

#include "api/PolicyGroup.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class ChipGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumColumn = 200;
    static constexpr int gap = 8;

    explicit ChipGrid(bool interactive, QWidget *parent = nullptr);
    ~ChipGrid() override;

    // The options shown (the group's, or those the page's filter keeps). The same options in the
    // same order keep their chips; only the changed ones are told.
    void setOptions(const PolicyGroup &group, const QList<GroupOption> &shown);
    // The run and test state the chips show; the chips in view look again.
    void setState(const GroupCardState &state);
    bool interactive() const { return m_interactive; }
    qsizetype count() const { return m_shown.size(); }

    // The chips alive now, in option order.
    QList<OptionChip *> chips() const;
    // Where option `index` is laid, in the grid's own coordinates.
    QRect cellRect(qsizetype index) const;
    // The index range [first, last) of options that have a chip; empty when nothing is in view.
    std::pair<qsizetype, qsizetype> builtRange() const { return {m_first, m_last}; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {minimumColumn, 0}; }

Q_SIGNALS:
    // A chip's click or context menu asked.
    void selectRequested(const QString &group, const QString &option);
    void nodeTestRequested(const QString &node);

protected:
    bool event(QEvent *e) override;
    // Draws a plain well in a cell drawn before its chip was made, and has the chip made.
    void paintEvent(QPaintEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    // Tab past the last chip built (or Shift+Tab before the first) scrolls the next option into
    // view, which builds its chip, and moves there.
    bool focusNextPrevChild(bool next) override;

private:
    QRect cell(qsizetype index, int columns) const;
    // The part of the grid not clipped away by its ancestors.
    QRect visibleArea() const;
    void watchAncestors();
    // Makes chips for the options in view and parks the others.
    void place();
    // place() once more after the events in the queue: layouts that were mid-way when an
    // ancestor moved have finished, so the area in view is the one the user sees.
    void schedulePlace();
    // Geometry changed: what was drawn before tells nothing of what is in view now.
    void forgetDrawn();
    // Puts the chips in view into the focus chain in option order, where the grid stands.
    void orderFocus();
    void refreshChips();

    bool m_interactive;
    GroupCardState m_state;
    PolicyGroup m_group;
    QList<GroupOption> m_shown;
    QHash<qsizetype, OptionChip *> m_built;
    QList<OptionChip *> m_spare;
    qsizetype m_first = 0;
    qsizetype m_last = 0;
    QList<QPointer<QWidget>> m_watched;
    // Part of the grid drawn since its geometry or an ancestor's last changed: on screen, whatever
    // the ancestors' geometry says.
    QRect m_drawn;
    bool m_placeScheduled = false;
};

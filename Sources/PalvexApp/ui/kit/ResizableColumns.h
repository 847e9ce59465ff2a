// User-adjustable widths remembered in the user defaults: the column shares of the hand-built
// tables (all tables in one JSON value, "tableColumnShares") and the widths of side panes
// ("pane.width.<key>"). The rules are pure functions; ColumnResizeHandle and ResizablePane are the
// draggable dividers.
#pragma once

#include "DesignSystem.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class Defaults;
class QVariantAnimation;

namespace ColumnSizing {

inline const QString sharesKey = QStringLiteral("tableColumnShares");

// The stored shares of `key` when valid (as many as the fallback, each finite and above 0, summing
// to 1 within 0.01), else the fallback. Unreadable data gives the fallback.
QList<double> shares(const QByteArray &data, const QString &key, const QList<double> &fallback);
// The data with `key` set to the shares as given and every other table kept; unreadable data
// starts empty. Shares that cannot be written (not finite) leave the data unchanged.
QByteArray saving(const QList<double> &shares, const QString &key, const QByteArray &data);
// The divider between `index` and `index + 1` moved by `delta` points in a table `width` wide: the
// pair keeps its total and each side at least 60 points (half the pair when it is narrower than
// 120). Nothing changes when the width is not positive, the index has no right neighbour or the
// delta is not finite.
QList<double> dragged(QList<double> shares, int index, double delta, double width);

// What a table's handles do to the stored data: read, move, save (also when unchanged).
QByteArray applyDrag(const QByteArray &data, const QString &key, const QList<double> &fallback, int index,
                     double delta, double width);
QByteArray reset(const QByteArray &data, const QString &key, const QList<double> &fallback);
// Whole-point column widths at the shares that add up to `width` exactly.
QList<int> widths(const QList<double> &shares, int width);

// The tables using shares: their keys and fallback shares.
inline const QString rulesBrowser = QStringLiteral("RulesBrowser");
inline const QString ruleTable = QStringLiteral("Rule");
inline const QString groupTable = QStringLiteral("Proxy Group");
QList<double> fallback(const QString &table);

} // namespace ColumnSizing

namespace PaneSizing {

enum class Edge { leading, trailing };

struct Range {
    double lower;
    double upper;
};

inline QString storageKey(const QString &pane) { return QStringLiteral("pane.width.") + pane; }
// The stored width limited to the range (the stored value itself stays).
double shown(double stored, Range range);
// The width while dragging: dragging away from the content widens the pane.
double dragged(double start, double translation, Edge edge, Range range);

struct Pane {
    QString key;
    double defaultWidth;
    Range range;
    Edge edge;
};
// The panes of the application. The dashboard's bounds follow the width of the view holding them.
Pane requestsDetail();
Pane activeRequestsDetail();
Pane configProfiles();
Pane dashboardApplications(double viewWidth);
Pane dashboardInspector(double viewWidth);

} // namespace PaneSizing

// A table's header: its titles at the stored shares of `table`, with a divider over the trailing
// edge of every cell but the last. A divider's drag moves the shares in memory and stores them
// once when it ends; a reset stores them at once. The table lays its rows out with columnWidths()
// whenever sharesChanged() arrives.
class ColumnHeader : public QWidget {
    Q_OBJECT
public:
    ColumnHeader(Defaults &defaults, QString table, QStringList titles, QList<double> fallback,
                 QWidget *parent = nullptr);
    // Where the columns lie in the header: `leading` and `trailing` points kept free at its ends
    // for the table's own controls, and `gap` points between columns, which the dividers fill.
    // With gaps a title starts at its column's edge and fills it; without, it keeps 12 points of
    // inner padding on the leading side and 8 on the trailing one.
    struct Spacing {
        int leading = 0;
        int trailing = 0;
        int gap = 0;
    };
    void setSpacing(Spacing spacing);
    void setTitleFont(DS::FontToken font);
    QList<double> shares() const;
    // The width the columns share: the header's width less the ends and the gaps, never negative.
    int columnArea() const;
    // Each column's width in the header's current column area.
    QList<int> columnWidths() const;
    QList<class ColumnResizeHandle *> handles() const { return m_handles; }
    QSize sizeHint() const override { return {600, 28}; }

Q_SIGNALS:
    void sharesChanged();

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void layoutCells();
    Defaults &m_defaults;
    QString m_table;
    QList<double> m_fallback;
    Spacing m_spacing;
    std::optional<QList<double>> m_live; // the shares while a divider is dragged
    QList<class TokenLabel *> m_titles;
    QList<class ColumnResizeHandle *> m_handles;
};

// The divider a table places over the trailing edge of a header cell: reports the movement since
// the previous report while dragged, and a reset when double-clicked.
class ColumnResizeHandle : public QWidget {
    Q_OBJECT
public:
    explicit ColumnResizeHandle(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {12, 28}; }
    // The drag reported its horizontal translation since it began (global coordinates).
    void dragTo(double translation);
    void endDrag();

Q_SIGNALS:
    void resize(double delta);
    void dragEnded();
    void reset();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    double m_last = 0;
    std::optional<double> m_pressX;
};

// A side pane at a width of its own stored setting, with a draggable edge that lies over the
// pane's border, 13 points outward.
class ResizablePane : public QWidget {
    Q_OBJECT
public:
    ResizablePane(Defaults &defaults, PaneSizing::Pane pane, QWidget *content, QWidget *parent = nullptr);
    // The dashboard's panes: a new range at every layout of the holding view.
    void setRange(PaneSizing::Range range);
    // The stored setting; a drag or a reset changes it once, when it ends.
    double storedWidth() const;
    // The width on screen: the stored one, or the one a drag or a reset holds, within the range.
    double shownWidth() const;
    QVariantAnimation *resetSpring() const { return m_spring; }
    ~ResizablePane() override;
    QWidget *handle() const;
    bool handleHovered() const;

    // The drag as the handle reports it: the translation since it began.
    void dragTo(double translation);
    void endDrag();
    void resetWidth();

protected:
    bool event(QEvent *e) override;

private:
    void apply();
    void placeHandle();
    void store(double width);
    Defaults &m_defaults;
    PaneSizing::Pane m_pane;
    QWidget *m_content;
    std::optional<double> m_live; // while dragged or springing back
    QPointer<class PaneHandle> m_handle; // a sibling, so that it can lie over the border
    std::optional<double> m_dragStart;
    QVariantAnimation *m_spring;
    friend class PaneHandle;
};

/*
 * Gives assistive tools a tree for the statistics-style RateChartView. The factory wraps such a
 * chart in a ChartInterface, whose children follow the fixed parts table. Each part is a
 * PartInterface, created on first use, registered with QAccessible and deleted by the chart
 * interface. Parts answer parent and child queries through their owner, so the tree follows the
 * table's parent indices: the chart has three children, and the series has two. install registers
 * the factory once per process.
 */
#include "RateChartAccessible.h"

#include "ActivityTexts.h"
#include "RateChartView.h"

#include "Platform/Localization.h"

#include <QAccessibleWidget>
#include <QPointer>

namespace {

// One part of the chart: an axis, the series, or one direction of the series.
struct Part {
    QString name; // a key of the string table
    QAccessible::Role role;
    int parent; // index of the part it belongs to, -1 for the chart itself
};

// The time axis, the rate axis, the series and the series' two directions.
const QList<Part> &parts()
{
    // Parent indices point into this list, so order matters: the two directions name index 2, the
    // series.
    static const QList<Part> list {
        { ActivityTexts::timeAxis, QAccessible::Grouping, -1 },
        { ActivityTexts::rateAxis, QAccessible::Grouping, -1 },
        { ActivityTexts::direction, QAccessible::List, -1 },
        { ActivityTexts::download, QAccessible::ListItem, 2 },
        { ActivityTexts::upload, QAccessible::ListItem, 2 },
    };
    return list;
}

// Linear scan: childrenOf(-1) is {0, 1, 2}, childrenOf(2) is {3, 4}, and every other part has
// none.
QList<int> childrenOf(int part)
{
    QList<int> children;
    for (int i = 0; i < parts().size(); ++i)
        if (parts().at(i).parent == part)
            children.append(i);
    return children;
}

class ChartInterface;

class PartInterface : public QAccessibleInterface {
public:
    PartInterface(RateChartView *chart, const ChartInterface *owner, int part) : m_chart(chart), m_owner(owner), m_part(part) { }

    // A part turns invalid once the chart widget is destroyed, since the QPointer then reads null.
    bool isValid() const override { return !m_chart.isNull(); }
    // No QObject backs a part.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_chart && m_chart->window() ? m_chart->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override { return int(childrenOf(m_part).size()); }
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        // Only the name is given; every other text is empty.
        return t == QAccessible::Name && isValid() ? Localization::translateKey(parts().at(m_part).name) : QString();
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // The axes are the label strips beside the plot; the series is the plot.
        const QRect whole = m_chart->rect();
        const QRect plot = m_chart->plotRect().toAlignedRect();
        QRect r = plot;
        // Part 0 is the strip under the plot, down to the widget bottom. If the widget bottom is
        // 199 and the plot bottom is 179, it spans y 180 to 199, 20 high. Part 1 is the strip left
        // of the plot; any other part is the plot itself.
        if (m_part == 0)
            r = QRect(plot.left(), plot.bottom() + 1, plot.width(), std::max(0, whole.bottom() - plot.bottom()));
        else if (m_part == 1)
            r = QRect(whole.left(), plot.top(), std::max(0, plot.left() - whole.left()), plot.height());
        // Accessibility rects are in screen coordinates, hence mapToGlobal.
        return QRect(m_chart->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return parts().at(m_part).role; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invalid = !isValid();
        // Hidden when the chart itself is not visible.
        s.invisible = !isValid() || !m_chart->isVisible();
        s.readOnly = true;
        return s;
    }

private:
    QPointer<RateChartView> m_chart;
    const ChartInterface *m_owner;
    int m_part;
};

class ChartInterface : public QAccessibleWidget {
public:
    explicit ChartInterface(RateChartView *chart) : QAccessibleWidget(chart, QAccessible::Chart) { }
    ~ChartInterface() override
    {
        // The parts are registered by part() and belong to no object, so this destructor deletes
        // them.
        for (QAccessible::Id id : std::as_const(m_ids))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The interface of one part, made once.
    QAccessibleInterface *part(int index) const
    {
        // The first call creates all five, so m_ids index equals part index; m_ids is mutable so
        // const queries can fill it.
        if (m_ids.isEmpty())
            for (int i = 0; i < parts().size(); ++i)
                m_ids << QAccessible::registerAccessibleInterface(
                    new PartInterface(static_cast<RateChartView *>(widget()), this, i));
        return QAccessible::accessibleInterface(m_ids.at(index));
    }
    int partIndex(const QAccessibleInterface *iface) const
    {
        // Makes sure the ids exist before comparing against them.
        part(0);
        for (int i = 0; i < m_ids.size(); ++i)
            if (QAccessible::accessibleInterface(m_ids.at(i)) == iface)
                return i;
        return -1;
    }

    int childCount() const override { return int(childrenOf(-1).size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<int> children = childrenOf(-1);
        return index >= 0 && index < children.size() ? part(children.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // A child that is not one of these parts yields index -1 and then -1 here.
        return int(childrenOf(-1).indexOf(partIndex(child)));
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Only the top-level parts are searched, so a point over the plot returns the series, not
        // a direction.
        for (int i = 0; i < childCount(); ++i)
            if (child(i)->rect().contains(x, y))
                return child(i);
        return nullptr;
    }

private:
    mutable QList<QAccessible::Id> m_ids;
};

QAccessibleInterface *PartInterface::parent() const
{
    if (!m_chart)
        return nullptr;
    const int above = parts().at(m_part).parent;
    // Top-level parts answer with the chart's own interface; nested ones go through the owner's
    // cache.
    return above < 0 ? QAccessible::queryAccessibleInterface(m_chart.data()) : m_owner->part(above);
}

QAccessibleInterface *PartInterface::child(int index) const
{
    const QList<int> children = childrenOf(m_part);
    return m_chart && index >= 0 && index < children.size() ? m_owner->part(children.at(index)) : nullptr;
}

int PartInterface::indexOfChild(const QAccessibleInterface *child) const
{
    return int(childrenOf(m_part).indexOf(m_owner->partIndex(child)));
}

QAccessibleInterface *factory(const QString &, QObject *object)
{
    auto *chart = qobject_cast<RateChartView *>(object);
    // Charts of other styles get null here and keep whatever interface Qt gives them otherwise.
    if (chart && chart->style() == RateChartView::Style::statistics)
        return new ChartInterface(chart);
    return nullptr;
}

} // namespace

void RateChartAccessible::install()
{
    // A function-local static is initialised once, so repeated install calls register the factory
    // a single time.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

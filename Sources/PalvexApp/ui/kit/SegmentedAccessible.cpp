/*
 * Presents each segment of a GlassSegmented to accessibility as a child of its own. The factory,
 * installed once, answers only for GlassSegmented objects with a grouping interface. That
 * interface makes segment interfaces lazily, registers them with QAccessible and deletes them when
 * it is destroyed. A segment interface keeps just a QPointer to the control and an index, and
 * reads its title, rect, checked and focus state from the control on every query.
 */
#include "SegmentedAccessible.h"

#include "PageBlocks.h"

#include "Platform/Localization.h"

#include <QAccessibleWidget>
#include <QPointer>

namespace {

class SegmentInterface : public QAccessibleInterface {
public:
    SegmentInterface(GlassSegmented *control, int index) : m_control(control), m_index(index) { }

    // Invalid once the control is destroyed (the QPointer reads null) or its count drops to the
    // index or below.
    bool isValid() const override { return m_control && m_index < m_control->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_control && m_control->window() ? m_control->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_control.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return QString();
        return m_control->shownTitle(m_index);
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // Accessibility rects are global, so the segment rect, in the control's coordinates, is
        // moved by mapping its top-left corner.
        const QRect r = m_control->segmentRect(m_index);
        return QRect(m_control->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.focusable = true;
        s.checked = m_control->selectedIndex() == m_index;
        // Only the checked segment reports focus, and only while the control itself holds keyboard
        // focus.
        s.focused = s.checked && m_control->hasFocus();
        s.disabled = !m_control->isEnabled();
        s.invisible = !m_control->isVisible();
        return s;
    }

private:
    QPointer<GlassSegmented> m_control;
    int m_index;
};

class SegmentedInterface : public QAccessibleWidget {
public:
    explicit SegmentedInterface(GlassSegmented *control) : QAccessibleWidget(control, QAccessible::Grouping) { }
    ~SegmentedInterface() override
    {
        for (QAccessible::Id id : std::as_const(m_ids))
            QAccessible::deleteAccessibleInterface(id);
    }

    GlassSegmented *control() const { return static_cast<GlassSegmented *>(widget()); }
    int childCount() const override { return control()->count(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Interfaces are made for every index up to the one asked for, so m_ids stays in index
        // order: asking first for child 2 registers segments 0, 1 and 2.
        while (m_ids.size() <= index) {
            auto *segment = new SegmentInterface(control(), int(m_ids.size()));
            m_ids << QAccessible::registerAccessibleInterface(segment);
        }
        return QAccessible::accessibleInterface(m_ids[index]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; i < m_ids.size(); ++i)
            if (QAccessible::accessibleInterface(m_ids[i]) == child)
                return i;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // QAccessible passes screen coordinates; segmentRect is local, so the point is mapped into
        // the control first.
        const QPoint local = control()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (control()->segmentRect(i).contains(local))
                return child(i);
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const std::optional<int> selected = control()->selectedIndex();
        // With no selection, or without focus, there is no focus child.
        return control()->hasFocus() && selected ? child(*selected) : nullptr;
    }

private:
    // Mutable because the const child() fills this cache of registered ids.
    mutable QList<QAccessible::Id> m_ids;
};

QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (auto *control = qobject_cast<GlassSegmented *>(object))
        return new SegmentedInterface(control);
    return nullptr;
}

} // namespace

void SegmentedAccessible::install()
{
    // A static local's initializer runs once, so repeated calls install the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

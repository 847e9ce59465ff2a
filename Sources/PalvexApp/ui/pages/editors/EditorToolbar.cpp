/*
 * Lays out three child widgets by hand. The title and, when shown, the summary sit side by side on
 * the left. The actions go either at the right of the same line or on a second line at the left.
 * The choice depends only on whether the parts' size hints plus spacing exceed the width.
 * heightForWidth reports the height that choice needs, so a parent layout can provide it. place()
 * runs on every resize and on each LayoutRequest, and relayout() lets the owner ask for the same
 * after changing a part.
 */
#include "EditorToolbar.h"

#include <QEvent>

#include <algorithm>

EditorToolbar::EditorToolbar(QWidget *title, QWidget *summary, QWidget *actions, QWidget *parent)
    : QWidget(parent), m_title(title), m_summary(summary), m_actions(actions)
{
    // Reparenting puts the parts in this widget's coordinates and sends their layout requests
    // here.
    for (QWidget *part : {m_title, m_summary, m_actions})
        part->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height for width lets a parent layout give the extra line when the width gets narrow.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int EditorToolbar::oneLineWidth() const
{
    int width = m_title->sizeHint().width() + spacing + m_actions->sizeHint().width();
    if (!m_summary->isHidden())
        width += spacing + m_summary->sizeHint().width();
    return width;
}

bool EditorToolbar::needsTwoLines(int width) const
{
    return oneLineWidth() > width;
}

int EditorToolbar::heightForWidth(int width) const
{
    const int top = std::max(m_title->sizeHint().height(), m_summary->isHidden() ? 0 : m_summary->sizeHint().height());
    const int buttons = m_actions->sizeHint().height();
    // For example, with a top of 20 and buttons of 28, two lines need 20 + 12 + 28 = 60, and one
    // line needs 28.
    return needsTwoLines(width) ? top + spacing + buttons : std::max(top, buttons);
}

QSize EditorToolbar::sizeHint() const
{
    const int width = oneLineWidth();
    return {width, heightForWidth(width)};
}

QSize EditorToolbar::minimumSizeHint() const
{
    // The minimum width is the wider of the title and the actions, which is all the two-line
    // arrangement needs.
    const int width = std::max(m_title->sizeHint().width(), m_actions->sizeHint().width());
    return {width, heightForWidth(width)};
}

void EditorToolbar::relayout()
{
    updateGeometry();
    place();
}

void EditorToolbar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

bool EditorToolbar::event(QEvent *event)
{
    // A part's size or visibility changed: the arrangement may change with it.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void EditorToolbar::place()
{
    const QSize title = m_title->sizeHint();
    const QSize summary = m_summary->isHidden() ? QSize() : m_summary->sizeHint();
    const QSize actions = m_actions->sizeHint();
    const int top = std::max(title.height(), summary.height());
    if (needsTwoLines(width())) {
        m_title->setGeometry(0, (top - title.height()) / 2, title.width(), title.height());
        // In both arrangements the summary stays right of the title on the first line.
        m_summary->setGeometry(title.width() + spacing, (top - summary.height()) / 2, summary.width(), summary.height());
        m_actions->setGeometry(0, top + spacing, actions.width(), actions.height());
        return;
    }
    const int line = std::max(top, actions.height());
    m_title->setGeometry(0, (line - title.height()) / 2, title.width(), title.height());
    m_summary->setGeometry(title.width() + spacing, (line - summary.height()) / 2, summary.width(), summary.height());
    m_actions->setGeometry(width() - actions.width(), (line - actions.height()) / 2, actions.width(), actions.height());
}

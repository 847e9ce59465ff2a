#include "MeasuredLabel.h"

#include <QEvent>

#include <algorithm>

MeasuredLabel::MeasuredLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    std::fill(std::begin(m_widths), std::end(m_widths), -1);
}

MeasuredLabel::Key MeasuredLabel::key() const
{
    return { text(), font(), contentsMargins(), margin(), indent(), alignment(), textFormat(), textInteractionFlags(),
             wordWrap() };
}

int MeasuredLabel::heightForWidth(int width) const
{
    Key now = key();
    if (!(now == m_key)) {
        m_key = std::move(now);
        std::fill(std::begin(m_widths), std::end(m_widths), -1);
    }
    for (int i = 0; i < remembered; ++i)
        if (m_widths[i] == width)
            return m_heights[i];
    const int height = QLabel::heightForWidth(width);
    m_widths[m_next] = width;
    m_heights[m_next] = height;
    m_next = (m_next + 1) % remembered;
    return height;
}

void MeasuredLabel::changeEvent(QEvent *event)
{
    // A new style or screen may measure the same font differently.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::ScreenChangeInternal)
        std::fill(std::begin(m_widths), std::end(m_widths), -1);
    QLabel::changeEvent(event);
}

/*
 * Paints the application's window icon over the whole widget and repaints when its top-level
 * window gets an icon change event, watched by an event filter installed once the view is shown.
 */
#include "AppIconView.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QPainter>

AppIconView::AppIconView(int size, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
}

void AppIconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QApplication::windowIcon().paint(&painter, rect());
}

void AppIconView::showEvent(QShowEvent *)
{
    QWidget *window = this->window();
    // A view that is its own window has no other window to watch, and an unchanged window already
    // carries the filter.
    if (window == this || window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    window->installEventFilter(this);
}

bool AppIconView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::ApplicationWindowIconChange)
        update();
    return QWidget::eventFilter(watched, event);
}

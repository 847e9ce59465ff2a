// One hop of the chain editor: the drag handle, its position and role, the node picker and the
// remove button. The editor owns the hops; a row only shows one and reports what the user does.
#pragma once

#include "ChainNodeChoices.h"

#include <QUuid>
#include <QWidget>

class MenuGlyphButton;
class QComboBox;
class TokenLabel;

// The handle a hop is dragged by: a drag starts once the pointer moved 4 points from the press.
class HopDragHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal threshold = 4;
    explicit HopDragHandle(QWidget *parent = nullptr);
    QSize sizeHint() const override { return { 28, 40 }; }

Q_SIGNALS:
    void dragMoved(QPoint globalPosition);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    std::optional<QPointF> m_press;
    bool m_dragging = false;
};

class ProxyChainHopRow : public QWidget {
    Q_OBJECT
public:
    ProxyChainHopRow(const QUuid &hop, QWidget *parent = nullptr);

    const QUuid &hop() const { return m_hop; }
    // Position `index` of `count`, the picker's items and choice, and whether it may be removed.
    void display(qsizetype index, qsizetype count, const QList<ChainNodeChoices::MenuItem> &items, const QString &node,
              bool removable);
    void setHovered(bool on);
    void setDragged(bool on);
    bool hovered() const { return m_hovered; }
    bool dragged() const { return m_dragged; }

    HopDragHandle *handle() const { return m_handle; }
    QComboBox *picker() const { return m_picker; }
    MenuGlyphButton *removeButton() const { return m_remove; }
    QString positionText() const;
    QString roleText() const;

Q_SIGNALS:
    void nodeChosen(const QUuid &hop, const QString &node);
    void removeRequested(const QUuid &hop);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QUuid m_hop;
    HopDragHandle *m_handle;
    TokenLabel *m_position;
    TokenLabel *m_role;
    QComboBox *m_picker;
    MenuGlyphButton *m_remove;
    QList<ChainNodeChoices::MenuItem> m_items;
    bool m_hovered = false;
    bool m_dragged = false;
};

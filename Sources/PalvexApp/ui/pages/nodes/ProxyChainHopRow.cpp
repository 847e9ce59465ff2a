/*
 * Provides the drag handle and the row that shows one hop. The handle turns a left-button press
 * followed by movement past the threshold into dragMoved signals carrying the global pointer
 * position. A release after such a drag becomes dragEnded. The row turns picker changes and remove
 * clicks into signals tagged with its hop id. The editor calls display() on every refresh; it
 * rebuilds the picker only when the items change, and with signals blocked, so setting the choice
 * never echoes back as nodeChosen.
 */
#include "ProxyChainHopRow.h"

#include "ChainEditorTexts.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetSizing.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

HopDragHandle::HopDragHandle(QWidget *parent) : QWidget(parent)
{
    // The size is fixed to the 28 × 40 hint.
    setFixedSize(sizeHint());
    setCursor(Qt::OpenHandCursor);
    setToolTip(Localization::translateKey(ChainEditorTexts::dragTip));
    setAccessibleName(Localization::translateKey(ChainEditorTexts::dragTip));
}

void HopDragHandle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(DS::color(DS::ColorToken::ink3, this));
    p.setFont(Symbols::font(18));
    p.drawText(rect(), Qt::AlignCenter, Symbols::glyph(QStringLiteral("line.3.horizontal")));
}

// Only the left button records a press; other buttons go to QWidget.
void HopDragHandle::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    m_press = e->position();
    m_dragging = false;
    e->accept();
}

// Ignored when there is no recorded press or the left button is up. Before a drag starts, the
// pointer must move at least 4 from the press. From (10, 10), a move to (12, 13) is about 3.6 and
// starts nothing, while (13, 14) is 5 and starts the drag. From then on, every move emits.
void HopDragHandle::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_press || !(e->buttons() & Qt::LeftButton))
        return;
    if (!m_dragging && QLineF(*m_press, e->position()).length() < threshold)
        return;
    if (!m_dragging)
        setCursor(Qt::ClosedHandCursor);
    m_dragging = true;
    Q_EMIT dragMoved(e->globalPosition().toPoint());
}

// The press is always cleared. dragEnded is emitted only if a drag started, so a plain click emits
// nothing.
void HopDragHandle::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_press)
        return;
    const bool dragged = m_dragging;
    m_press.reset();
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
    if (dragged)
        Q_EMIT dragEnded();
}

ProxyChainHopRow::ProxyChainHopRow(const QUuid &hop, QWidget *parent) : QWidget(parent), m_hop(hop)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    m_handle = new HopDragHandle(this);
    row->addWidget(m_handle, 0, Qt::AlignVCenter);

    auto *place = new QWidget(this);
    place->setFixedWidth(40);
    auto *column = new QVBoxLayout(place);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    m_position = new TokenLabel(QString(), DS::FontToken::heading, DS::ColorToken::accent, place);
    m_position->setAlignment(Qt::AlignHCenter);
    m_role = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink3, place);
    m_role->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_position);
    column->addWidget(m_role);
    row->addWidget(place, 0, Qt::AlignVCenter);

    m_picker = new QComboBox(this);
    m_picker->setMinimumHeight(32);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(12);
    SheetSizing::flexibleWidth(m_picker);
    row->addWidget(m_picker, 1, Qt::AlignVCenter);

    m_remove = new MenuGlyphButton(QStringLiteral("minus.circle"), 18, this);
    m_remove->setToolTip(Localization::translateKey(ChainEditorTexts::removeTip));
    m_remove->setAccessibleName(Localization::translateKey(ChainEditorTexts::removeTip));
    row->addWidget(m_remove, 0, Qt::AlignVCenter);

    // The index check skips -1, which a cleared picker reports.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            Q_EMIT nodeChosen(m_hop, m_picker->itemData(index).toString());
    });
    connect(m_remove, &QAbstractButton::clicked, this, [this] { Q_EMIT removeRequested(m_hop); });
}

void ProxyChainHopRow::display(qsizetype index, qsizetype count, const QList<ChainNodeChoices::MenuItem> &items,
                            const QString &node, bool removable)
{
    // Positions are shown counting from 1: index 0 shows "1".
    m_position->setText(QString::number(index + 1));
    m_role->setText(Localization::translate(ChainNodeChoices::role(index, count)));
    m_picker->setAccessibleName(Localization::translate(
        ChainEditorTexts::hopPrefix + QString::number(index + 1) + ChainEditorTexts::hopSuffix));
    const QSignalBlocker blocker(m_picker);
    // Rebuilt only when the items differ, so an open pop-up is left alone.
    if (items != m_items) {
        m_items = items;
        m_picker->clear();
        for (const ChainNodeChoices::MenuItem &item : items)
            m_picker->addItem(item.label, item.node);
    }
    // A node missing from the items, such as a new empty hop's, shows the first item. Signals are
    // blocked here, so this does not change the hop's node.
    m_picker->setCurrentIndex(std::max(0, m_picker->findData(node)));
    m_remove->setEnabled(removable);
}

// Repaints only when the state changes.
void ProxyChainHopRow::setHovered(bool on)
{
    if (m_hovered == on)
        return;
    m_hovered = on;
    update();
}

// The 0.6 opacity effect exists only while the row is dragged. Qt deletes a widget's previous
// effect when another one, or none, is set.
void ProxyChainHopRow::setDragged(bool on)
{
    if (m_dragged == on)
        return;
    m_dragged = on;
    // The only effect on this row, and only while it is dragged.
    if (on) {
        auto *fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.6);
        setGraphicsEffect(fade);
    } else {
        setGraphicsEffect(nullptr);
    }
}

QString ProxyChainHopRow::positionText() const
{
    return m_position->text();
}

QString ProxyChainHopRow::roleText() const
{
    return m_role->text();
}

// Only a hovered row paints anything: a rounded accent wash behind its children.
void ProxyChainHopRow::paintEvent(QPaintEvent *)
{
    if (!m_hovered)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DS::color(DS::ColorToken::accentWash, this));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

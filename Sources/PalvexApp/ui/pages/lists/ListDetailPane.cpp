/*
 * Holds the detail pane's two faces in a stacked layout: an empty state and a scroll area whose
 * single widget is the chosen row's content. A derived pane asks makeContent() for a widget and
 * its column, fills the column, often with stackedField() and makeCloseButton(), and passes the
 * widget to showContent(). That call replaces the previous content; showEmpty() switches back.
 * Replaced content is deleted later rather than at once.
 */
#include "ListDetailPane.h"

#include "DetailText.h"
#include "ListTexts.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/TextMeaning.h"

#include "Platform/Localization.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ListDetailPane::Look ListDetailPane::look(Variant variant)
{
    using DS::ColorToken;
    using DS::FontToken;
    switch (variant) {
    case Variant::request: return { 20, 16, FontToken::small, ColorToken::ink2, ColorToken::ink };
    case Variant::activeConnection: return { 20, 16, FontToken::caption, ColorToken::ink3, ColorToken::ink2 };
    case Variant::dashboard: return { 14, 18, FontToken::small, ColorToken::ink2, ColorToken::ink };
    }
    // Reached only for a value outside the enum; it falls back to the request look.
    return look(Variant::request);
}

ListDetailPane::ListDetailPane(Variant variant, const QString &emptyTitle, const QString &emptyDetail, QWidget *parent)
    : QWidget(parent), m_variant(variant)
{
    m_stack = new QStackedLayout(this);
    m_empty = new EmptyState(u"sidebar.right"_s, emptyTitle, emptyDetail);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With a resizable widget and no horizontal scroll bar, content is held to the viewport's
    // width, so wrapping values such as DetailText break lines instead of widening the pane.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_scroll);
    // The pane shows the empty state until a derived pane first calls showContent().
    m_stack->setCurrentWidget(m_empty);
}

std::pair<QWidget *, QVBoxLayout *> ListDetailPane::makeContent() const
{
    const Look shape = look(m_variant);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(shape.padding, shape.padding, shape.padding, shape.padding);
    column->setSpacing(shape.spacing);
    return { content, column };
}

void ListDetailPane::showContent(QWidget *content, bool samePlace)
{
    // The offset is read before the old widget is taken out, because the swap can change the
    // scroll range and the value with it.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // deleteLater() keeps the old content alive until control returns to the event loop. A widget
    // inside it, such as a close button, may be the one whose signal led here.
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(content);
    m_stack->setCurrentWidget(m_scroll);
    // The offset is restored only when the same row is shown again; another row starts at the top.
    m_scroll->verticalScrollBar()->setValue(samePlace ? scrolled : 0);
}

void ListDetailPane::showEmpty()
{
    // The empty state is shown first, so the scroll area is already hidden when its content is
    // removed.
    m_stack->setCurrentWidget(m_empty);
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
}

QVBoxLayout *ListDetailPane::stackedField(const QString &name, const QString &value) const
{
    const Look shape = look(m_variant);
    auto *field = new QVBoxLayout;
    field->setSpacing(4);
    // Only the field's name is translated, in the detail context; the value is shown exactly as
    // given.
    field->addWidget(new TokenLabel(TextMeaning::translateIn(ListTexts::detailContext, name), shape.fieldLabel, shape.fieldLabelTone));
    // Values always use the small font; only their tone follows the variant.
    field->addWidget(new DetailText(value, DS::FontToken::small, shape.fieldValueTone));
    return field;
}

CapsuleButton *ListDetailPane::makeCloseButton(const QString &objectName, bool enabled)
{
    // The button is returned without any connection; the caller wires `clicked`.
    auto *button = new CapsuleButton(Localization::translate(ListTexts::closeConnection), CapsuleButton::Kind::secondary);
    button->setObjectName(objectName);
    button->setForeground(DS::ColorToken::fail);
    button->setEnabled(enabled);
    return button;
}

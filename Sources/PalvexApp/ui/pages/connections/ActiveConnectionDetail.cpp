#include "ActiveConnectionDetail.h"

#include "ActiveConnectionsRules.h"
#include "ActiveConnectionsTexts.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/pages/lists/ListTexts.h"

#include "Platform/Localization.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ActiveConnectionDetail::ActiveConnectionDetail(AppNames &names, QWidget *parent) : QWidget(parent), m_names(names)
{
    setObjectName(u"activeConnectionDetail"_s);
    m_stack = new QStackedLayout(this);
    m_empty = new EmptyState(u"sidebar.right"_s, ActiveConnectionsTexts::noSelectionTitle, ActiveConnectionsTexts::noSelectionDetail);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_scroll);
    m_stack->setCurrentWidget(m_empty);
}

void ActiveConnectionDetail::show(const std::optional<ActiveConnection> &connection, const DisplayedRates &rates, bool canClose)
{
    const QList<std::pair<QString, QString>> fields
        = connection ? ActiveConnectionsRules::detailFields(*connection, rates, m_names) : QList<std::pair<QString, QString>>();
    if (connection == m_connection && fields == m_fields) {
        if (m_close)
            m_close->setEnabled(canClose);
        return;
    }
    const bool same = connection && m_connection && connection->id == m_connection->id;
    const int scrolled = m_scroll->verticalScrollBar()->value();
    m_connection = connection;
    m_fields = fields;
    m_close = nullptr;
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    if (!connection) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto *target = new TokenLabel(connection->target, DS::FontToken::heading, DS::ColorToken::ink);
    target->setWordWrap(true);
    target->setSelectable(true);
    column->addWidget(target);
    for (const auto &[label, value] : fields) {
        auto *field = new QVBoxLayout;
        field->setSpacing(4);
        field->addWidget(new TokenLabel(Localization::translate(label), DS::FontToken::caption, DS::ColorToken::ink3));
        auto *shown = new TokenLabel(value, DS::FontToken::small, DS::ColorToken::ink2);
        shown->setWordWrap(true);
        shown->setSelectable(true);
        field->addWidget(shown);
        column->addLayout(field);
    }
    m_close = new CapsuleButton(Localization::translate(ListTexts::closeConnection), CapsuleButton::Kind::secondary);
    m_close->setObjectName(u"activeConnectionClose"_s);
    m_close->setForeground(DS::ColorToken::fail);
    m_close->setEnabled(canClose);
    const quint64 id = connection->id;
    connect(m_close, &QAbstractButton::clicked, this, [this, id] { Q_EMIT closeRequested(id); });
    column->addWidget(m_close, 0, Qt::AlignLeft);
    column->addStretch(1);
    content->setAutoFillBackground(false);
    m_scroll->setWidget(content);
    m_scroll->verticalScrollBar()->setValue(same ? scrolled : 0);
    m_stack->setCurrentWidget(m_scroll);
}

#include "ActiveRequestsSlot.h"

#include "RequestsTexts.h"

#include "ui/kit/Notices.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ActiveRequestsSlot {

QWidget *make(UiContext &, AppNames &)
{
    // The active connections list is still to come.
    auto *page = new QWidget;
    page->setObjectName(u"activeRequestsComingSoon"_s);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 28);
    column->addStretch(1);
    column->addWidget(new EmptyState(u"arrow.up.arrow.down"_s, u"活动连接"_s, RequestsTexts::comingSoon));
    column->addStretch(2);
    return page;
}

} // namespace ActiveRequestsSlot

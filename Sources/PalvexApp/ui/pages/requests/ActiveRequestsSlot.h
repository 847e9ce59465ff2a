// Where the requests page gets its active connections list: made anew each time the page's
// switch turns to "活动", destroyed when it turns back.
#pragma once

class AppNames;
class QWidget;
struct UiContext;

namespace ActiveRequestsSlot {

QWidget *make(UiContext &context, AppNames &names);

} // namespace ActiveRequestsSlot

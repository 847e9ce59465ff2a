/*
 * Builds a new active-connections view for the given context and names, with no parent, so the
 * caller owns it.
 */
#include "ActiveRequestsSlot.h"

#include "ui/pages/connections/ActiveRequestsView.h"

namespace ActiveRequestsSlot {

QWidget *make(UiContext &context, AppNames &names)
{
    return new ActiveRequestsView(context, names);
}

} // namespace ActiveRequestsSlot

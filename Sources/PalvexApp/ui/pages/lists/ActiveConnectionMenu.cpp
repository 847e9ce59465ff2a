/*
 * Builds the right-click menu of an active connection. The general overload takes copy and close
 * callbacks; the context overload decides whether closing is possible at the moment it is called,
 * and routes copies to the context's clipboard and closing to its live commands.
 */
#include "ActiveConnectionMenu.h"

#include "ListTexts.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "ui/context/UiContext.h"

#include <algorithm>

namespace ActiveConnectionMenu {

std::unique_ptr<RowContextMenu::Menu> menu(const ActiveConnection &connection, bool canClose,
    std::function<void(const QString &)> copy, std::function<void(quint64)> close)
{
    auto menu = std::make_unique<RowContextMenu::Menu>();
    // The target and policy chain are captured by value, so the menu still works after the
    // connection row changes.
    menu->addAction(ListTexts::copyTarget, true, [copy, target = connection.target] { copy(target); });
    menu->addAction(ListTexts::copyPolicyChain, true, [copy, chain = connection.policyChain()] { copy(chain); });
    menu->addSeparator();
    // close is moved in because only this action uses it, while copy is shared by two actions and
    // is copied.
    menu->addAction(ListTexts::closeConnection, canClose, [close = std::move(close), id = connection.id] { close(id); });
    return menu;
}

bool canClose(const Core &core, quint64 id)
{
    // A core that is not running cannot close anything, even when it still lists the connection.
    if (core.state().kind() != CoreState::Kind::running)
        return false;
    const QList<ActiveConnection> &live = core.live().activeConnections();
    return std::any_of(live.cbegin(), live.cend(), [id](const ActiveConnection &c) { return c.id == id; });
}

std::unique_ptr<RowContextMenu::Menu> menu(const ActiveConnection &connection, const UiContext &context)
{
    // The callbacks keep raw pointers into the context, so the menu must not outlive it.
    Clipboard *clipboard = &context.clipboard;
    LiveCommands *live = &context.commands.live;
    return menu(connection, canClose(context.core, connection.id),
        [clipboard](const QString &text) { clipboard->setText(text); },
        [live](quint64 id) { live->closeConnection(id); });
}

} // namespace ActiveConnectionMenu

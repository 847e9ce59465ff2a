// The right-click menu of one active connection: copy its target, copy its policy chain, close it.
#pragma once

#include "RowContextMenu.h"

#include "api/ActiveConnection.h"

#include <functional>
#include <memory>

class Core;
struct UiContext;

namespace ActiveConnectionMenu {

// "复制目标" and "复制策略链" (always enabled), a separator, and "断开连接" (enabled when
// `canClose`). The menu holds a copy of the connection.
std::unique_ptr<RowContextMenu::Menu> menu(const ActiveConnection &connection, bool canClose,
    std::function<void(const QString &)> copy, std::function<void(quint64)> close);

// Whether closing can act now: the core runs and still lists the connection.
bool canClose(const Core &core, quint64 id);

// The menu as a list opens it: `canClose` decided now, copies to the context's clipboard,
// closing through its actions.
std::unique_ptr<RowContextMenu::Menu> menu(const ActiveConnection &connection, const UiContext &context);

} // namespace ActiveConnectionMenu

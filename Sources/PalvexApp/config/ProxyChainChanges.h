// The rules of proxy chains (relay groups): what a valid chain is, what still uses one, taking one
// out of a profile, and a free name for a new one. Pure functions; refusals throw APIError with a
// finished sentence and no status.
#pragma once

#include "config/StructuredConfig.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ProxyChainChanges {

inline const QString invalidChainMessage = QStringLiteral("请选择 2–16 个不同的代理节点");
inline const QString chainGoneMessage = QStringLiteral("链路节点已被删除，请刷新后重试");
inline const QString chainReferencedMessage = QStringLiteral("链路节点仍被引用，请先修改引用：");

// A relay group (any case) of 2 to 16 distinct members, none empty, DIRECT or REJECT (exactly),
// without "use" sources or a policy-path parameter.
void validate(const StructuredConfig::Group &group);

// The groups naming it (their own names, once each, file order), then its rules ("FINAL", or the
// type as written, a space and the value), then "全局出口" (translated) when it is the global selection.
QStringList references(const QString &name, const QString &text, const std::optional<QString> &globalSelection);

// The text without the first relay group of that name; every other line stays byte for byte.
QString removing(const QString &name, const QString &text);

// "Chain", else "Chain 2", "Chain 3"… : the first that is no policy of the text.
QString uniqueName(const QString &text);

} // namespace ProxyChainChanges

// The rows a list drags to reorder itself, carried under a type of the list's own.
#pragma once

#include <QModelIndexList>
#include <QString>

#include <optional>

class QMimeData;

namespace DraggedRows {

// The distinct rows of `indexes`, in the order given.
QMimeData *encode(const QString &type, const QModelIndexList &indexes);
// The rows of a move drop of `type`; none for another action or type.
std::optional<QList<int>> decode(const QMimeData *data, Qt::DropAction action, const QString &type);

} // namespace DraggedRows

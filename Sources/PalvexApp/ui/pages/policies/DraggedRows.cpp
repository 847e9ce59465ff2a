/*
 * Packs the distinct row numbers of a drag into mime data under a caller-chosen type with
 * QDataStream, and unpacks them only for a move drop carrying that same type.
 */
#include "DraggedRows.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

namespace DraggedRows {

QMimeData *encode(const QString &type, const QModelIndexList &indexes)
{
    QList<int> rows;
    // A row selected across several columns gives one index per column; these collapse to one
    // entry, and invalid indexes are skipped.
    for (const QModelIndex &index : indexes)
        if (index.isValid() && !rows.contains(index.row()))
            rows.append(index.row());
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << rows;
    auto *data = new QMimeData;
    data->setData(type, bytes);
    return data;
}

std::optional<QList<int>> decode(const QMimeData *data, Qt::DropAction action, const QString &type)
{
    if (action != Qt::MoveAction || !data || !data->hasFormat(type))
        return std::nullopt;
    QList<int> rows;
    QDataStream in(data->data(type));
    in >> rows;
    return rows;
}

} // namespace DraggedRows

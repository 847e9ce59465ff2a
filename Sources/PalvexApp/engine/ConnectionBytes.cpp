/*
 * Builds the labelled upload and download totals for one connection, formatting each count the
 * core reported and skipping any it left out.
 */
#include "engine/ConnectionBytes.h"

#include "engine/FormatBytes.h"

using namespace Qt::StringLiterals;

QList<std::pair<QString, QString>> byteCounts(const Connection &connection)
{
    QList<std::pair<QString, QString>> counts;
    if (connection.up)
        counts.append({ u"↑ 上传"_s, formatBytes(double(*connection.up)) });
    if (connection.down)
        counts.append({ u"↓ 下载"_s, formatBytes(double(*connection.down)) });
    return counts;
}

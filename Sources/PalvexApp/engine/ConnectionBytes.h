// The byte totals of a recent connection as the request row and its detail show them.
#pragma once

#include "api/Connection.h"

#include <QList>
#include <QString>

#include <utility>

// ("↑ 上传", text) and ("↓ 下载", text) for the totals the core reported, upload first; a total
// the core did not report is left out (0 is shown). Kilobytes up to terabytes, never capped.
QList<std::pair<QString, QString>> byteCounts(const Connection &connection);

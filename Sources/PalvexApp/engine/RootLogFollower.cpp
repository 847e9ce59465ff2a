#include "engine/RootLogFollower.h"

#include "Platform/Text.h"
#include "engine/Utf8Stream.h"

#include <QFile>

namespace RootLogFollower {

std::optional<QString> readNew(const QString &path, quint64 &offset)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    if (size >= 0 && quint64(size) < offset)
        offset = 0;
    if (!file.seek(qint64(offset)))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // The bytes of a character not complete yet are read again next time, with the rest of it.
    bytes.chop(Utf8Stream::incompleteTail(bytes));
    offset += quint64(bytes.size());
    if (bytes.isEmpty())
        return std::nullopt;
    std::optional<QString> text = Text::decodeUtf8Strict(bytes);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace RootLogFollower

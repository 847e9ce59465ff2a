#include "engine/RootLogFollower.h"

#include <QFile>

void RootLogFollower::reset(QString path)
{
    m_path = std::move(path);
    m_offset = 0;
    m_decoder.reset();
}

std::optional<QString> RootLogFollower::readNew()
{
    if (m_path.isEmpty())
        return std::nullopt;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    if (size >= 0 && quint64(size) < m_offset) {
        m_offset = 0;
        m_decoder.reset();
    }
    if (!file.seek(qint64(m_offset)))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    m_offset += quint64(bytes.size());
    if (bytes.isEmpty())
        return std::nullopt;
    std::optional<QString> text = m_decoder.decode(bytes);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

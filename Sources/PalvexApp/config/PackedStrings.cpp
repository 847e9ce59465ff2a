#include "config/PackedStrings.h"

#include <cstring>

QString PackedStrings::add(QStringView text)
{
    const qsizetype size = text.size();
    if (size == 0 || size > kBlockSize / 8)
        return text.toString();
    if (!m_block.d || m_used + size + 1 > kBlockSize) {
        m_block = QString::DataPointer(QTypedArrayData<char16_t>::allocate(kBlockSize));
        Q_CHECK_PTR(m_block.d);
        m_used = 0;
    }
    // The copy takes a reference to the block. As long as this packer or another string holds one too,
    // a write to the string detaches it first; once the string is the block's last holder, Qt may grow
    // it in place over characters nobody refers to any more.
    QString::DataPointer piece(m_block);
    piece.ptr = m_block.ptr + m_used;
    piece.size = size;
    std::memcpy(piece.ptr, text.data(), size_t(size) * sizeof(char16_t));
    piece.ptr[size] = u'\0';
    m_used += size + 1;
    return QString(std::move(piece));
}

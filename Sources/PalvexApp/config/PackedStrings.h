// Copies many short strings into a few shared blocks instead of one allocation each. Every string
// handed out is an ordinary QString: it holds a reference to its block, ends in its own '\0', and
// copies itself on the first write while its block is shared. A block is freed with its last string,
// so one string kept long keeps at most one block alive.
#pragma once

#include <QString>
#include <QStringView>

class PackedStrings {
public:
    // Characters per block; longer strings get their own allocation.
    static constexpr qsizetype kBlockSize = 4096;

    PackedStrings() = default;
    PackedStrings(const PackedStrings &) = delete;
    PackedStrings &operator=(const PackedStrings &) = delete;

    QString add(QStringView text);

private:
    QString::DataPointer m_block; // the block being filled; holds one reference of its own
    qsizetype m_used = 0;
};

// Follows the log file the daemon writes for a root core: each read returns what was appended
// since the last one. A character cut at the end of the file waits for the next read; a file that
// became shorter than what was read (the daemon recreated it) is read again from its start.
#pragma once

#include "engine/Utf8Stream.h"

#include <QString>

#include <optional>

class RootLogFollower {
public:
    RootLogFollower() = default;
    explicit RootLogFollower(QString path) : m_path(std::move(path)) { }

    // A new run with the log at `path`, read from its start.
    void reset(QString path);
    // The text appended since the last read; none when the file cannot be opened, nothing was
    // added, or the bytes read are not valid UTF-8 (they are skipped all the same).
    std::optional<QString> readNew();

    const QString &path() const { return m_path; }
    quint64 offset() const { return m_offset; }

private:
    QString m_path;
    quint64 m_offset = 0;
    Utf8Stream m_decoder { Utf8Stream::Invalid::reject };
};

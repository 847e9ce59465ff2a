/*
 * Wraps a PosixFileOps so that each operation but exists first records itself in calls and then
 * checks the scripted faults, throwing a FileErrors exception before the real operation runs.
 * Counted faults fire once and are removed; suffix faults fire on every matching path and stay
 * until clearFaults.
 */
#include "FileOpsFakes.h"

#include <cerrno>

void FailingFileOps::failNth(Operation operation, int nth, int error)
{
    // The 1-based nth becomes the number of calls let through: failNth(Read, 3) stores 2, the
    // first two reads take it to 1 and 0, and the third finds 0 and throws.
    m_faults.append(Fault { operation, nth - 1, {}, error });
}

void FailingFileOps::failAlways(Operation operation, QString suffix, int error)
{
    m_faults.append(Fault { operation, -1, std::move(suffix), error });
}

// Faults are scanned in the order added; when one throws, faults later in the list are not counted
// down for that call.
void FailingFileOps::check(Operation operation, const QString &path)
{
    calls.append({ operation, path });
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault &fault = m_faults[i];
        if (fault.operation != operation)
            continue;
        // A negative count marks a suffix fault; an empty suffix matches every path, because any
        // string ends with an empty one.
        if (fault.remaining < 0) {
            if (path.endsWith(fault.suffix))
                throw FileErrors::make(operation, path, fault.error);
            continue;
        }
        if (fault.remaining-- == 0) {
            const int error = fault.error;
            // Removed before throwing, so the fault fires only once.
            m_faults.removeAt(i);
            throw FileErrors::make(operation, path, error);
        }
    }
}

void FailingFileOps::createDirectories(const QString &path)
{
    check(Operation::CreateDirectories, path);
    m_real.createDirectories(path);
}

QList<DirectoryEntry> FailingFileOps::list(const QString &directory)
{
    check(Operation::List, directory);
    return m_real.list(directory);
}

// exists is neither recorded nor able to fail.
bool FailingFileOps::exists(const QString &path) { return m_real.exists(path); }

QByteArray FailingFileOps::read(const QString &path)
{
    check(Operation::Read, path);
    return m_real.read(path);
}

void FailingFileOps::writeAtomically(const QString &path, QByteArrayView bytes)
{
    check(Operation::WriteAtomically, path);
    m_real.writeAtomically(path, bytes);
}

void FailingFileOps::writeNew(const QString &path, QByteArrayView bytes)
{
    check(Operation::WriteNew, path);
    m_real.writeNew(path, bytes);
}

void FailingFileOps::copy(const QString &from, const QString &to)
{
    // Copy and move are recorded and matched by their target path, not their source.
    check(Operation::Copy, to);
    m_real.copy(from, to);
}

void FailingFileOps::move(const QString &from, const QString &to)
{
    check(Operation::Move, to);
    m_real.move(from, to);
}

void FailingFileOps::replace(const QString &from, const QString &to)
{
    // replace is recorded and faulted as Move, so a Move fault also hits replace.
    check(Operation::Move, to);
    m_real.replace(from, to);
}

void FailingFileOps::remove(const QString &path)
{
    check(Operation::Remove, path);
    m_real.remove(path);
}

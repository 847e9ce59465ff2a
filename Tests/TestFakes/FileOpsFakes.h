// The real file system with injectable failures, for the error paths that root cannot provoke.
#pragma once

#include "Platform/FileOps.h"

#include <QList>

#include <cerrno>

#include <functional>
#include <utility>

class FailingFileOps final : public FileOps {
public:
    // Fails the `nth` (1-based) call of `operation` from now on with `error`, once.
    void failNth(Operation operation, int nth, int error = EIO);
    // Fails every call of `operation` on a path ending in `suffix` with `error`.
    void failAlways(Operation operation, QString suffix, int error = EIO);
    void clearFaults() { m_faults.clear(); }

    // Every call, in order, with its path (the target for copy and move).
    QList<std::pair<Operation, QString>> calls;

    void createDirectories(const QString &path) override;
    QList<DirectoryEntry> list(const QString &directory) override;
    bool exists(const QString &path) override;
    QByteArray read(const QString &path) override;
    void writeAtomically(const QString &path, QByteArrayView bytes) override;
    void writeNew(const QString &path, QByteArrayView bytes) override;
    void copy(const QString &from, const QString &to) override;
    void move(const QString &from, const QString &to) override;
    void replace(const QString &from, const QString &to) override;
    void remove(const QString &path) override;

private:
    struct Fault {
        Operation operation;
        int remaining = 0;   // calls to let through first; -1 for a suffix fault
        QString suffix;
        int error = EIO;
    };
    void check(Operation operation, const QString &path);

    PosixFileOps m_real;
    QList<Fault> m_faults;
};

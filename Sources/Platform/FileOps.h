// File operations of the profile store and the settings store, behind one thin interface so that
// tests can fail any single step (the tests run as root, where permissions inject nothing).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// A failed file operation: the finished sentence for the user, with the errno behind it.
struct FileError {
    QString message;
    int code = 0;   // errno; 0 for a fault that is no system error (undecodable text)
    QString path;

    bool operator==(const FileError &) const = default;
};

struct DirectoryEntry {
    QString name;          // the entry's own name, decoded as strict UTF-8
    bool isRegularFile = false;
    bool isDirectory = false;
    bool isSymLink = false; // never followed: a link to a file is a link, not a file

    bool operator==(const DirectoryEntry &) const = default;
};

// What the real file system creates is private to the user: directories 0700, files 0600 (before
// the umask); an existing entry keeps its mode.
class FileOps {
public:
    enum class Operation { CreateDirectories, List, Read, WriteAtomically, WriteNew, Copy, Move, Remove };

    virtual ~FileOps() = default;

    // Every operation but `exists` throws FileError.
    virtual void createDirectories(const QString &path) = 0;
    // Entries other than "." and "..", hidden ones included, with their lstat properties. Names that
    // are not valid UTF-8 are left out: no profile or setting can be named by them.
    virtual QList<DirectoryEntry> list(const QString &directory) = 0;
    // True when the path names any entry, a dangling symbolic link included.
    virtual bool exists(const QString &path) = 0;
    virtual QByteArray read(const QString &path) = 0;
    // Writes a temporary file beside the target, flushes it and renames it over the target, so that
    // readers see either the old or the new bytes. An existing target keeps its permission bits; a
    // new one is private.
    virtual void writeAtomically(const QString &path, QByteArrayView bytes) = 0;
    // Creates the file; fails with EEXIST when any entry of that name exists. Not atomic.
    virtual void writeNew(const QString &path, QByteArrayView bytes) = 0;
    // Copies the bytes to a new file (never overwriting); a partial copy is removed.
    virtual void copy(const QString &from, const QString &to) = 0;
    // Renames within one file system without ever replacing an existing entry.
    virtual void move(const QString &from, const QString &to) = 0;
    // Moves `from` to `to`, replacing what is there. Across file systems the bytes are copied to a
    // temporary file beside the target, which is then renamed over it, and the source removed.
    virtual void replace(const QString &from, const QString &to) = 0;
    virtual void remove(const QString &path) = 0;
};

// The real file system, through POSIX calls.
class PosixFileOps final : public FileOps {
public:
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
};

namespace FileReads {
// Reads a file whose path comes from elsewhere (what another process reports) without trusting
// what the path names: it is opened non-blocking, so that a FIFO or a device never stalls the
// caller, and only a regular file of at most `maxBytes` bytes is read. Throws FileError (Read) with
// the open's errno, EINVAL for anything but a regular file, or EFBIG for a larger one.
QByteArray regularFile(const QString &path, qint64 maxBytes);
} // namespace FileReads

namespace FileErrors {
// The sentence for errno `code` during `operation` on `path`.
FileError make(FileOps::Operation operation, const QString &path, int code);
} // namespace FileErrors

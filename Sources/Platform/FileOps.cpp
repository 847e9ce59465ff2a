/*
 * Implements FileOps with POSIX calls, plus the user-facing error sentences and a bounded read of
 * untrusted paths. Every failure goes through `fail`, which throws the FileError that
 * `FileErrors::make` builds from the operation, the path and the errno. New files are created
 * exclusively with mode 0600 and new directories with 0700. `writeAtomically` and `replace` write
 * a temporary file in the target's directory, flush it and rename it over the target. `move`
 * refuses to replace an entry through `renameat2` with RENAME_NOREPLACE, or link and unlink where
 * the file system lacks that flag.
 */
#include "FileOps.h"

#include "Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

QString reason(int code)
{
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    return QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer));
}

// Marked noreturn, so callers go straight on after a failed check and need no return or else
// branch of their own.
[[noreturn]] void fail(FileOps::Operation operation, const QString &path, int code)
{
    throw FileErrors::make(operation, path, code);
}

// Writes all bytes, retrying short writes and interruptions; returns errno or 0.
int writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    // `write` may take fewer bytes than asked, so pointer and count advance by what it took: 10
    // bytes with a first write of 4 leave 6 for the next call.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // errno is returned at once, before any other call can change it.
            return errno;
        }
        data += n;
        left -= n;
    }
    return 0;
}

// Examples: "a/b.txt" gives "a", "/b.txt" gives "/" and "b.txt" gives ".".
QString directoryOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return u"."_s;
    return slash == 0 ? u"/"_s : path.left(slash);
}

// Flushes the directory itself so a finished rename is recorded on disk; a failed open or fsync is
// ignored, because the new bytes are already in place.
void syncDirectory(const QString &directory)
{
    const int fd = ::open(encoded(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Profiles hold passwords and subscription tokens: what this creates is for the user alone.
constexpr mode_t privateFileMode = 0600;
constexpr mode_t privateDirectoryMode = 0700;

// Creates the file exclusively and fills it; on a failed write the partial file is removed.
void createAndWrite(FileOps::Operation operation, const QString &path, QByteArrayView bytes)
{
    const QByteArray name = encoded(path);
    // O_CREAT with O_EXCL fails with EEXIST for any existing entry of that name, a symbolic link
    // included, so nothing is ever overwritten.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFileMode);
    if (fd < 0)
        fail(operation, path, errno);
    int error = writeAll(fd, bytes);
    // A close error counts only when the writes succeeded, so the first error is the one reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(name.constData());
        fail(operation, path, error);
    }
}

} // namespace

// The sentence names only the last path component, or the whole path when that is empty, as for
// "dir/". For writes, copies and moves, EEXIST gets its own sentence without the system's text.
FileError FileErrors::make(FileOps::Operation operation, const QString &path, int code)
{
    const QString name = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
    const bool exists = code == EEXIST;
    QString message;
    switch (operation) {
    case FileOps::Operation::CreateDirectories:
        message = u"无法创建文件夹“%1”：%2"_s.arg(name, reason(code));
        break;
    case FileOps::Operation::List:
        message = u"无法读取文件夹“%1”的内容：%2"_s.arg(name, reason(code));
        break;
    case FileOps::Operation::Read:
        message = u"无法读取文件“%1”：%2"_s.arg(name, reason(code));
        break;
    case FileOps::Operation::WriteAtomically:
    case FileOps::Operation::WriteNew:
        message = exists ? u"无法存储文件“%1”，因为已存在同名文件。"_s.arg(name)
                         : u"无法写入文件“%1”：%2"_s.arg(name, reason(code));
        break;
    case FileOps::Operation::Copy:
        message = exists ? u"无法复制为“%1”，因为已存在同名文件。"_s.arg(name)
                         : u"无法复制文件“%1”：%2"_s.arg(name, reason(code));
        break;
    case FileOps::Operation::Move:
        message = exists ? u"无法移动为“%1”，因为已存在同名文件。"_s.arg(name)
                         : u"无法移动文件“%1”：%2"_s.arg(name, reason(code));
        break;
    case FileOps::Operation::Remove:
        message = u"无法删除文件“%1”：%2"_s.arg(name, reason(code));
        break;
    }
    return FileError { message, code, path };
}

// Creates each prefix of the cleaned path in turn: "/a/b/c" tries "/a", then "/a/b", then
// "/a/b/c". Directories that already exist keep their mode.
void PosixFileOps::createDirectories(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    // For an absolute path the search starts after the leading slash; otherwise the first prefix
    // would be empty.
    qsizetype from = clean.startsWith(u'/') ? 1 : 0;
    while (true) {
        const qsizetype slash = clean.indexOf(u'/', from);
        const QString prefix = slash < 0 ? clean : clean.left(slash);
        // The code creates first and checks afterwards. Only an EEXIST whose `stat` shows a
        // directory lets the walk go on; a file in the way is reported as ENOTDIR.
        if (::mkdir(encoded(prefix).constData(), privateDirectoryMode) != 0) {
            const int error = errno;
            struct stat st {};
            // An existing directory, or a link to one, is fine along the way.
            if (error != EEXIST || ::stat(encoded(prefix).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                fail(Operation::CreateDirectories, path, error == EEXIST ? ENOTDIR : error);
        }
        if (slash < 0)
            return;
        from = slash + 1;
    }
}

QList<DirectoryEntry> PosixFileOps::list(const QString &directory)
{
    DIR *dir = ::opendir(encoded(directory).constData());
    if (!dir)
        fail(Operation::List, directory, errno);
    QList<DirectoryEntry> entries;
    const int fd = ::dirfd(dir);
    while (true) {
        // `readdir` returns null both at the end and on an error, and only errno tells the two
        // apart, so errno is cleared before each call.
        errno = 0;
        const dirent *item = ::readdir(dir);
        if (!item) {
            const int error = errno;
            ::closedir(dir);
            if (error != 0)
                fail(Operation::List, directory, error);
            return entries;
        }
        const char *raw = item->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        // Names that are not strict UTF-8 are skipped without an error.
        const std::optional<QString> name = Text::decodeUtf8Strict(QByteArrayView(raw, qsizetype(std::strlen(raw))));
        if (!name)
            continue;
        struct stat st {};
        // The raw bytes are looked up relative to the open directory, without following links, so
        // a link reports as a link.
        if (::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT) // removed since it was listed: it is not there any more
                continue;
            ::closedir(dir);
            fail(Operation::List, directory + u'/' + *name, error);
        }
        // A symbolic link to a directory is neither a regular file nor a directory here.
        entries.append(DirectoryEntry { *name, S_ISREG(st.st_mode), S_ISDIR(st.st_mode), S_ISLNK(st.st_mode) });
    }
}

// Any failure of `lstat`, not only ENOENT, yields false.
bool PosixFileOps::exists(const QString &path)
{
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0;
}

QByteArray PosixFileOps::read(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(Operation::Read, path, errno);
    QByteArray bytes;
    // A 64 KiB buffer on the stack; the file is read until `read` returns 0 at its end.
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            fail(Operation::Read, path, error);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

void PosixFileOps::writeAtomically(const QString &path, QByteArrayView bytes)
{
    const QString directory = directoryOf(path);
    const QString base = path.mid(path.lastIndexOf(u'/') + 1);
    // Hidden and ending in ".tmp", so no listing mistakes it for a profile; short enough that the
    // longest profile file name still fits NAME_MAX.
    const QString tag = QString::number(QRandomGenerator::global()->generate(), 16).toUpper() + u".tmp"_s;
    QString tempBase = u'.' + base + u'.' + tag;
    // A target name near NAME_MAX (a side file of the longest profile name) leaves no room for it.
    if (encoded(tempBase).size() > NAME_MAX)
        tempBase = u'.' + tag;
    const QString temp = directory + u'/' + tempBase;
    const QByteArray tempName = encoded(temp);

    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFileMode);
    if (fd < 0)
        fail(Operation::WriteAtomically, path, errno);
    int error = 0;
    struct stat old {};
    // When a target exists, its permission, setuid, setgid and sticky bits are copied onto the
    // temporary file, so the rename leaves them unchanged. With no target, `stat` fails and the
    // file stays 0600.
    if (::stat(encoded(path).constData(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
        error = errno;
    if (error == 0)
        error = writeAll(fd, bytes);
    // The data is flushed before the rename, so after a crash the target's name points at either
    // the old bytes or fully written new ones.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // `rename` within one directory replaces the target in a single step.
    if (error == 0 && ::rename(tempName.constData(), encoded(path).constData()) != 0)
        error = errno;
    // On any failure the temporary file is removed and the target is left as it was.
    if (error != 0) {
        ::unlink(tempName.constData());
        fail(Operation::WriteAtomically, path, error);
    }
    syncDirectory(directory);
}

void PosixFileOps::writeNew(const QString &path, QByteArrayView bytes)
{
    createAndWrite(Operation::WriteNew, path, bytes);
}

// The whole source is held in memory. A read error is thrown again as a Copy failure for the
// source with the same errno, so the sentence speaks of copying.
void PosixFileOps::copy(const QString &from, const QString &to)
{
    QByteArray bytes;
    try {
        bytes = read(from);
    } catch (const FileError &error) {
        fail(Operation::Copy, from, error.code);
    }
    createAndWrite(Operation::Copy, to, bytes);
}

// The same errno is reported against the target when the name is taken (EEXIST), so the sentence
// names that name; otherwise it is reported against the source.
void PosixFileOps::move(const QString &from, const QString &to)
{
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    // EINVAL or ENOSYS means the flag is unsupported; any other error is final.
    if (error != EINVAL && error != ENOSYS)
        fail(Operation::Move, error == EEXIST ? to : from, error);
    // A file system without RENAME_NOREPLACE: link refuses an existing target just the same.
    if (::link(source.constData(), target.constData()) != 0) {
        const int linkError = errno;
        fail(Operation::Move, linkError == EEXIST ? to : from, linkError);
    }
    // If the source cannot be unlinked, the new link is removed again, so the file keeps only its
    // old name.
    if (::unlink(source.constData()) != 0) {
        const int unlinkError = errno;
        ::unlink(target.constData());
        fail(Operation::Move, from, unlinkError);
    }
}

void PosixFileOps::replace(const QString &from, const QString &to)
{
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    if (::rename(source.constData(), target.constData()) == 0)
        return;
    // EXDEV, source and target on different file systems, is the only error that leads to the copy
    // below.
    if (errno != EXDEV)
        fail(Operation::Move, from, errno);

    // Another file system: a whole copy beside the target first, so the target is replaced at once.
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        fail(Operation::Move, from, errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int error = errno;
        ::close(in);
        fail(Operation::Move, from, error);
    }
    // `mkostemp` replaces the six X's with unique characters and creates the file exclusively.
    // Placing it in the target's directory keeps the final rename on one file system.
    QByteArray temporary = encoded(directoryOf(to)) + "/.palvex-move-XXXXXX";
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        fail(Operation::Move, to, error);
    }
    int error = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        if ((error = writeAll(out, QByteArrayView(buffer, n))) != 0)
            break;
    }
    // The copy takes the source's permission bits before it is flushed and renamed.
    if (error == 0 && ::fchmod(out, st.st_mode & 07777) != 0)
        error = errno;
    if (error == 0 && ::fsync(out) != 0)
        error = errno;
    ::close(in);
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        fail(Operation::Move, to, error);
    }
    // The source is removed only after the target holds the new bytes; a source that is already
    // gone counts as removed.
    if (::unlink(source.constData()) != 0 && errno != ENOENT)
        fail(Operation::Move, from, errno);
}

QByteArray FileReads::regularFile(const QString &path, qint64 maxBytes)
{
    using Operation = FileOps::Operation;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, forever.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fail(Operation::Read, path, errno);
    // Each failure after the open goes through this helper, so the descriptor is closed before the
    // throw.
    const auto failClosed = [&](int code) {
        ::close(fd);
        fail(Operation::Read, path, code);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        failClosed(errno);
    if (!S_ISREG(st.st_mode))
        failClosed(EINVAL);
    // This checks the size before reading; the check inside the loop catches growth. With maxBytes
    // 100, a file seen at 80 that reaches 120 fails when 0 + 120 exceeds 100.
    if (st.st_size > maxBytes)
        failClosed(EFBIG);
    // The size can still grow while it is read: the bound holds for what is read, not what was seen.
    QByteArray bytes;
    // The reserve uses the size from `fstat`, already known to be no more than maxBytes.
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failClosed(errno);
        }
        if (n == 0)
            break;
        if (bytes.size() + n > maxBytes)
            failClosed(EFBIG);
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

void PosixFileOps::remove(const QString &path)
{
    // Only `unlink`: a directory is refused, and the system's errno for that is reported.
    if (::unlink(encoded(path).constData()) != 0)
        fail(Operation::Remove, path, errno);
}

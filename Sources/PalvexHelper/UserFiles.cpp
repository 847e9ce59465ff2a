#include "UserFiles.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UserFiles {

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

// A profile run as root must be the requesting user's own regular file (or root's), reached
// without links, so a client cannot make the root core read somebody else's file.
bool isUsersRegularFile(const QString &path, uid_t uid)
{
    if (!path.startsWith(u'/'))
        return false;
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == uid || st.st_uid == 0);
    ::close(fd);
    return ok;
}

// A directory handed to the root core for its files: absolute and, where it exists, a real
// directory of the requesting user (the core creates what is missing and gives it to that user).
bool isUsersDirectory(const QString &path, uid_t uid)
{
    if (!path.startsWith(u'/'))
        return false;
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == uid;
}

} // namespace UserFiles

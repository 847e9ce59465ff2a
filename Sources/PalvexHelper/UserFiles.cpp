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

// The profile must be the requesting user's own regular file, reached without links; root's
// files pass only for root. A first filter: the core, being the user, opens it again itself.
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
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid;
    ::close(fd);
    return ok;
}

// A directory handed to the core for its files: absolute and, where it exists, a real directory
// of the requesting user (the core, being that user, creates what is missing).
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

/*
 * Removes the directory an update left beside the install prefix, only when the root system daemon
 * runs from that prefix; a failed removal is logged, not returned.
 */
#include "OldBundle.h"

#include "HelperLog.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace OldBundle {

bool removeBeside(const QString &bundle, uid_t owner)
{
    const QString old = QDir::cleanPath(bundle) + QStringLiteral(".old");
    struct stat st {};
    // lstat, not stat: a link named ".old" is seen as a link and refused below, never followed.
    if (::lstat(QFile::encodeName(old).constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode) || st.st_uid != owner)
        return false;
    return QDir(old).removeRecursively();
}

void removeAtStart(const QString &selfDir, bool userDomain)
{
    const QString bundle = QDir::cleanPath(selfDir + QStringLiteral("/.."));
    if (userDomain || ::geteuid() != 0 || bundle != QStringLiteral("/opt/palvex"))
        return;
    if (!removeBeside(bundle, 0))
        helperLog(QStringLiteral("cannot remove the replaced bundle ") + bundle + QStringLiteral(".old"));
}

} // namespace OldBundle

#include "HelperInfo.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace PalvexHelperInfo {

std::optional<QString> pinnedRequirement(const QString &value)
{
    if (value.size() != 40)
        return std::nullopt;
    for (QChar c : value)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return std::nullopt;
    return value;
}

std::optional<QString> fileDigest(int fd)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer, n));
        offset += n;
    }
    return QString::fromLatin1(hash.result().left(20).toHex());
}

std::optional<QString> fileDigest(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto digest = fileDigest(fd);
    ::close(fd);
    return digest;
}

bool isUserDomain(const QProcessEnvironment &env)
{
    return env.value(QStringLiteral("PALVEX_HELPER_USER_DOMAIN")) == u"1";
}

QString socketPath(const QProcessEnvironment &env)
{
    const QString explicitPath = env.value(QStringLiteral("PALVEX_HELPER_SOCKET"));
    if (!explicitPath.isEmpty())
        return explicitPath;
    if (isUserDomain(env)) {
        QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        if (runtime.isEmpty())
            runtime = QStringLiteral("/run/user/") + QString::number(::getuid());
        return runtime + QStringLiteral("/palvex/helper.sock");
    }
    return daemonSocketPath;
}

} // namespace PalvexHelperInfo

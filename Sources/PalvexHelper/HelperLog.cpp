#include "HelperLog.h"

#include <cerrno>

#include <unistd.h>

void helperLog(const QString &message)
{
    const QByteArray line = QByteArrayLiteral("PalvexHelper: ") + message.toUtf8() + '\n';
    ssize_t n;
    do
        n = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    while (n < 0 && errno == EINTR);
}

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace TestSupport {

QString fixturePath(const QString &relative)
{
    return QStringLiteral(PALVEX_FIXTURES_DIR "/") + relative;
}

QByteArray readFixture(const QString &relative)
{
    return readFile(fixturePath(relative));
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name)
{
    if (const char *old = std::getenv(name))
        m_old = QByteArray(old);
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        qputenv(m_name.constData(), *m_old);
    else
        qunsetenv(m_name.constData());
}

static QByteArray sub(const QTemporaryDir &dir, const char *name)
{
    const QString p = dir.path() + QLatin1Char('/') + QLatin1String(name);
    QDir().mkpath(p);
    return QFile::encodeName(p);
}

TempHome::TempHome()
    : m_home("HOME", QFile::encodeName(m_dir.path()))
    , m_data("XDG_DATA_HOME", sub(m_dir, "data"))
    , m_state("XDG_STATE_HOME", sub(m_dir, "state"))
    , m_config("XDG_CONFIG_HOME", sub(m_dir, "config"))
    , m_cache("XDG_CACHE_HOME", sub(m_dir, "cache"))
    , m_runtime("XDG_RUNTIME_DIR", sub(m_dir, "runtime"))
{
    QFile::setPermissions(m_dir.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString referenceCorePath()
{
    return QStringLiteral(PALVEX_BUNDLE_DIR "/Resources/palvex");
}

quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        qFatal("no free loopback port");
    const quint16 port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

} // namespace TestSupport

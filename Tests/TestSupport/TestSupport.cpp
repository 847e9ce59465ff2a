#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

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

namespace {

// Whether 127.0.0.1:port can be bound now (by a listener, or by nothing at all).
bool loopbackPortFree(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// Claims the port for this test process until it ends, so that two test programs running side
// by side never hand out the same port: a lock file per port, locked without waiting. The lock
// goes with the process, however it ends. Without a private directory to lock in, every port
// counts as claimed by nobody.
bool claimForThisProcess(quint16 port)
{
    static const QByteArray dir = [] {
        const QByteArray path = QFile::encodeName(QDir::tempPath()) + "/palvex-test-ports-" + QByteArray::number(::getuid());
        ::mkdir(path.constData(), 0700);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            return QByteArray();
        return path;
    }();
    if (dir.isEmpty())
        return true;
    const QByteArray file = dir + '/' + QByteArray::number(port);
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true; // the descriptor stays open, and the claim with it, until the process ends
}

// The lowest port the kernel hands out to outgoing connections and to bind(0).
int ephemeralLow()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!range.open(QIODevice::ReadOnly))
        return 32768;
    bool ok = false;
    const int low = QString::fromLatin1(range.readAll()).simplified().section(u' ', 0, 0).toInt(&ok);
    return ok ? low : 32768;
}

} // namespace

quint16 freeLoopbackPort()
{
    // Taken below the ephemeral range: a port bind(0) chose there is free only for a moment,
    // and under parallel tests another test's outgoing connection often takes it before the
    // program under test binds it ("AddrInUse"). Below the range only listeners compete, and
    // a random pick makes two tests choosing the same port at once unlikely; a claim per port
    // rules out that two test programs hand out the same one.
    constexpr int kLowest = 10000;
    const int high = ephemeralLow();
    if (high - kLowest >= 1000) {
        static std::mt19937 random(std::random_device{}() ^ std::uint32_t(::getpid()));
        std::uniform_int_distribution<int> pick(kLowest, high - 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto port = quint16(pick(random));
            if (loopbackPortFree(port) && claimForThisProcess(port))
                return port;
        }
    }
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

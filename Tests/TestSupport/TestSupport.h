// Shared helpers for the test executables: temporary homes, fixtures, files and environment.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace TestSupport {

// Absolute path of a file under Tests/fixtures.
QString fixturePath(const QString &relative);
QByteArray readFixture(const QString &relative);

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes); // creates parent directories

// Sets an environment variable for the lifetime of the object, then restores the old value.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

// A throw-away home: XDG_{DATA,STATE,CONFIG,CACHE,RUNTIME}_HOME and HOME point inside a fresh
// temporary directory for as long as the object lives, so no test touches the real user files.
class TempHome {
public:
    TempHome();
    QString path() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
    QString stateHome() const { return m_dir.path() + QStringLiteral("/state"); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    QString cacheHome() const { return m_dir.path() + QStringLiteral("/cache"); }
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/runtime"); }

private:
    QTemporaryDir m_dir;
    ScopedEnv m_home, m_data, m_state, m_config, m_cache, m_runtime;
};

// Path of the reference core in the build tree's bundle.
QString referenceCorePath();

// A TCP port on 127.0.0.1 that was free a moment ago, below the ephemeral range where one can be.
quint16 freeLoopbackPort();

} // namespace TestSupport

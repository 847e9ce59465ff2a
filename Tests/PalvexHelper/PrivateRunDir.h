// A root-owned 0700 directory under /run for the daemon's trusted roots: the temporary directory
// (1777) or the build tree may have an ancestor others can write, which the daemon refuses.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <stdlib.h>
#include <unistd.h>

class PrivateRunDir {
public:
    PrivateRunDir()
    {
        QByteArray name = "/run/palvex-test-XXXXXX";
        if (::geteuid() == 0 && ::mkdtemp(name.data())) // mkdtemp makes it 0700
            m_path = QFile::decodeName(name);
    }
    ~PrivateRunDir()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    PrivateRunDir(const PrivateRunDir &) = delete;
    PrivateRunDir &operator=(const PrivateRunDir &) = delete;

    // Empty when not running as root (the tests then skip).
    QString path() const { return m_path; }
    bool isValid() const { return !m_path.isEmpty(); }

private:
    QString m_path;
};

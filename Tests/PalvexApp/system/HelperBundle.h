// A bundle directory in a temporary directory that carries the daemon as far as the checks look.
#pragma once

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

// Builds the service unit, the socket unit and an executable daemon script under a temporary
// directory that is removed with the object, so its paths hold only while it lives.
class HelperBundle {
public:
    HelperBundle()
    {
        // The unit text keeps its @…@ placeholders unsubstituted.
        TestSupport::writeFile(service(),
            "[Unit]\nDescription=Palvex privileged helper\n\n[Service]\nType=simple\nExecStart=@PALVEX_HELPER_EXEC@\n"
            "@PALVEX_HELPER_ENVIRONMENT@\n\n[Install]\nWantedBy=multi-user.target\n");
        TestSupport::writeFile(socket(), "[Socket]\nListenStream=/run/palvex/helper.sock\nSocketMode=0666\n");
        TestSupport::writeFile(daemon(), "#!/bin/sh\nexit 0\n");
        // Owner read, write and execute only; the script just exits 0.
        QFile::setPermissions(daemon(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return m_dir.path(); }
    QString service() const { return path() + QStringLiteral("/Resources/systemd/dev.palvex.Palvex.helper.service"); }
    QString socket() const { return path() + QStringLiteral("/Resources/systemd/dev.palvex.Palvex.helper.socket"); }
    QString daemon() const { return path() + QStringLiteral("/bin/PalvexHelper"); }

private:
    QTemporaryDir m_dir;
};

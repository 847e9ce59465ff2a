// Runs one command as root after the system has asked the user to authorise it.
#pragma once

#include "Platform/ServiceResult.h"
#include "Platform/ToolRunner.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

class PrivilegedRunner {
public:
    // The failure message when the user dismissed the authentication dialog.
    static const QString cancelledMessage;
    // The failure message when no polkit authority could be asked (none answers on the system bus).
    static const QString noAuthorityMessage;

    virtual ~PrivilegedRunner() = default;
    // `command` is an argv whose first element is an absolute path; no shell is involved, so no
    // argument is ever interpreted. Succeeds with the command's output on exit status 0.
    virtual QCoro::Task<ServiceResult<QString>> run(QStringList command) = 0;
};

// pkexec: exit status 126 with its "Request dismissed" line means the user dismissed the dialog,
// 127 that authorisation was refused, or with its "Error getting authority" line that no polkit
// authority answered.
// The wait has no time-out: it lasts as long as the user leaves the dialog open.
class PkexecRunner final : public PrivilegedRunner {
public:
    // `asRoot`: this process already runs as root, so the command runs without pkexec.
    explicit PkexecRunner(ToolRunner &tools, QString pkexec = QStringLiteral("/usr/bin/pkexec"), bool asRoot = false)
        : m_tools(tools), m_pkexec(std::move(pkexec)), m_asRoot(asRoot)
    {
    }

    QCoro::Task<ServiceResult<QString>> run(QStringList command) override;

    // The outcome for a finished pkexec run; separate so that its rules can be tested.
    static ServiceResult<QString> interpret(const ToolResult &result);

private:
    ToolRunner &m_tools;
    QString m_pkexec;
    bool m_asRoot = false;
};

// An end-to-end test of the installed daemon: it answers as root, its proxy request reaches its
// validation without changing anything, and it starts and stops the core twice on a throw-away
// profile. Each passed stage prints a "PASS" line.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>
#include <QTextStream>

#include <qcoro/qcorotask.h>

#include <chrono>

class CompatibilityHelper;
class HelperClient;

struct HelperLiveCheckDurations {
    std::chrono::milliseconds readyDeadline { 8000 };
    std::chrono::milliseconds pollPause { 100 };
    std::chrono::milliseconds statusTimeout { 2000 };
};

class HelperLiveCheck {
public:
    using Durations = HelperLiveCheckDurations;

    // `tokenDirectory`: where the root core writes its control token (what the client's start sends).
    HelperLiveCheck(HelperClient &client, CompatibilityHelper &compatibility, QString tokenDirectory,
        QTextStream &out, Durations durations = Durations());

    QCoro::Task<ServiceResult<>> run();

    // A loopback TCP port free at this moment.
    static ServiceResult<quint16> freePort();

private:
    QCoro::Task<ServiceResult<>> cycle(int number, QString profile, quint16 port);
    QCoro::Task<bool> coreAnswers(quint16 port, qint32 pid);

    HelperClient &m_client;
    CompatibilityHelper &m_compatibility;
    QString m_tokenDirectory;
    QTextStream &m_out;
    Durations m_durations;
};

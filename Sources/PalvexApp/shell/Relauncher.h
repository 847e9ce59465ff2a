// Starts a program again once this process has ended (language change, update).
//
// A detached shell waits, bounded, for the old process to end, then starts the program, so the
// new instance never meets the quitting one in the single-instance hand-off. The pid and the
// program reach the script only as its positional parameters, never as script text.
#pragma once

#include <QString>

#include <chrono>

class Relauncher {
public:
    static constexpr std::chrono::seconds defaultWait{30};

    // The current process and program by default.
    Relauncher();
    Relauncher(qint64 pid, QString program, std::chrono::milliseconds maxWait = defaultWait);
    virtual ~Relauncher() = default;

    // False when the waiting shell could not be started.
    virtual bool relaunchAfterExit();

    // The fixed script run by /bin/sh -c; $1 is the pid, $2 the program, $3 the wait in tenths of
    // a second.
    static QString script();

private:
    qint64 m_pid;
    QString m_program;
    std::chrono::milliseconds m_maxWait;
};

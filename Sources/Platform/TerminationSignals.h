// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the main thread: the handler only writes
// the signal's number into a pipe, which a socket notifier reads, so the ordinary quit path runs.
#pragma once

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Installs the handlers; one instance per process. False when the pipe cannot be made.
    bool install();

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

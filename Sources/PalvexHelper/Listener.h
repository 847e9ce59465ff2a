// Accepts connections on the daemon's socket, checks each peer and gives every accepted one a
// ClientConnection. A refused peer's connection is closed before anything of it is read.
#pragma once

#include "PeerCheck.h"

#include <QObject>

class HelperService;
class QSocketNotifier;

class Listener : public QObject {
    Q_OBJECT
public:
    Listener(int listenFd, PeerPolicy policy, HelperService *service, QObject *parent = nullptr);
    ~Listener() override;

private:
    void onAcceptable();

    int m_fd;
    PeerPolicy m_policy;
    HelperService *m_service;
    QSocketNotifier *m_notifier;
};

// One accepted connection as the workers see it: the owner token and the peer's identity.
#pragma once

#include "PeerProcess.h"

#include "PalvexHelperShared/HelperProtocol.h"

#include <QUuid>

#include <functional>
#include <memory>

#include <sys/types.h>

struct Session {
    QUuid id; // the owner token of this connection
    pid_t pid = 0; // the peer's process id when it was accepted
    uid_t uid = 0; // the peer's user id
    // Whom the peer counts against (the listener's key: the owner of its outermost user namespace
    // unless that is root, else its uid): a user's subordinate uids are that user's.
    uid_t person = 0;
    // The peer's process as accepted (start time, pidfd): what an authorisation is about. Set for
    // every session of an accepted connection.
    std::shared_ptr<const PeerProcess> process = nullptr;
};

// Called exactly once per request, from any thread; the connection drops it when it is gone.
using ReplyFn = std::function<void(HelperProtocol::Reply)>;

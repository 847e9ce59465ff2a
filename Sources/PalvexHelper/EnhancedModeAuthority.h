// Enhanced mode captures every user's traffic, so turning it on is an authorised act: polkit's
// authority is asked about the requesting process as it was accepted (pid and start time, so a
// recycled pid is not mistaken for it) for `dev.palvex.Palvex.enhanced-mode`. Root is always
// allowed. The question is asked without interaction and on the daemon's one polkit connection;
// it blocks only its caller, for at most the deadline the caller gives.
#pragma once

#include "Session.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

#include <sys/types.h>

class PolkitClient;

namespace EnhancedModeAuthority {

inline constexpr char kAction[] = "dev.palvex.Palvex.enhanced-mode";

// None when the session's uid may turn enhanced mode on through the session's process, else the
// refusal. An answer counts only while that very process still lives (checked through its pidfd
// once polkit has answered).
std::optional<QString> authorize(const PolkitClient &polkit, const Session &session, std::chrono::milliseconds deadline);

// The same for the tunnel unit, which no process of the user starts directly: asked about the
// user's session that logind shows (its display), on the same bus; no session is a refusal. The
// deadline holds for all its questions together.
std::optional<QString> authorizeUser(const PolkitClient &polkit, uid_t uid, std::chrono::milliseconds deadline);

// Enhanced mode is one per machine: the refusal another user sees, naming the holder.
QString inUseRefusal(std::optional<uid_t> holder);

} // namespace EnhancedModeAuthority

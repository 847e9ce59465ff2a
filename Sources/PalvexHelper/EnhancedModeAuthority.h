// Enhanced mode captures every user's traffic, so turning it on is an authorised act: polkit's
// authority is asked about the requesting process (pid and start time, so a recycled pid is not
// mistaken for it) for `dev.palvex.Palvex.enhanced-mode`. Root is always allowed. The question is
// asked without interaction: a request never holds the daemon's core thread on a dialog.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace EnhancedModeAuthority {

inline constexpr char kAction[] = "dev.palvex.Palvex.enhanced-mode";

// The process's start time in clock ticks since boot, as polkit reads it; none when it is gone.
std::optional<quint64> startTime(pid_t pid);

// None when `uid` may turn enhanced mode on through process `pid`, else the refusal. `busAddress`
// empty: the system bus (a test names a private one).
std::optional<QString> authorize(pid_t pid, uid_t uid, const QString &busAddress);

// The same for the tunnel unit, which no process of the user starts directly: asked about the
// user's session that logind shows (its display), on the same bus; no session is a refusal.
std::optional<QString> authorizeUser(uid_t uid, const QString &busAddress);

// Enhanced mode is one per machine: the refusal another user sees, naming the holder.
QString inUseRefusal(std::optional<uid_t> holder);

} // namespace EnhancedModeAuthority

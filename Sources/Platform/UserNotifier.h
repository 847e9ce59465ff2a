// Desktop notifications for the user: one title and one body, shown by the session's notification
// service. Posting never fails the caller: without a session bus or service nothing is shown.
#pragma once

#include <QString>

class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    // Returns at once; the notification, if any, appears later.
    virtual void post(const QString &title, const QString &body) = 0;
};

// org.freedesktop.Notifications.Notify on the session bus, as the application "Palvex".
class DBusUserNotifier final : public UserNotifier {
public:
    void post(const QString &title, const QString &body) override;
};

// What a view may ask of the routing: an option of a group, the outbound mode, the global exit.
#pragma once

#include <QString>

class RoutingCommands {
public:
    virtual ~RoutingCommands() = default;
    virtual void selectOption(const QString &group, const QString &option) = 0;
    virtual void changeMode(const QString &mode) = 0;
    virtual void selectGlobal(const QString &option) = 0;
};

// What a view may ask of the exit addresses.
#pragma once

class PublicIPCommands {
public:
    virtual ~PublicIPCommands() = default;
    // Looks up the exit addresses that are due (every enabled family with `force`).
    virtual void refreshIPInfo(bool force) = 0;
};

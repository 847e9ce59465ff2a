// An update engine whose state and calls the test sets and reads, and a window host that records.
#pragma once

#include "shell/UpdateDriver.h"
#include "shell/UpdateEngine.h"

// Every getter returns a public field that the test writes directly. Only setCheckable and
// setSession also emit the change signal, so a test must use those two when the code under test
// listens for the change.
class FakeUpdateEngine final : public UpdateEngine {
public:
    bool canCheck() const override { return checkable; }
    std::optional<QDateTime> lastCheck() const override { return last; }
    bool sessionInProgress() const override { return session; }
    bool automaticallyDownloads() const override { return automatic; }
    // Stores the value and counts the call in automaticWrites, so a test can tell whether code
    // wrote the setting even when the value stays the same.
    void setAutomaticallyDownloads(bool value) override
    {
        automatic = value;
        ++automaticWrites;
    }
    std::optional<QString> feed() const override { return feedAddress; }
    // Keeps the driver so the test can call into it later, and returns whatever startResult holds.
    ServiceResult<> start(UpdateUserDriver &d) override
    {
        driver = &d;
        ++starts;
        return startResult;
    }
    void checkForUpdates() override { ++userChecks; }
    void checkInBackground() override { ++backgroundChecks; }
    QCoro::Task<ServiceResult<>> installAtQuit() override
    {
        ++quitInstalls;
        co_return ServiceResult<> {};
    }
    int quitInstalls = 0;

    void setCheckable(bool value)
    {
        checkable = value;
        Q_EMIT canCheckChanged();
    }
    void setSession(bool value)
    {
        session = value;
        Q_EMIT sessionInProgressChanged();
    }

    bool checkable = true;
    std::optional<QDateTime> last;
    bool session = false;
    bool automatic = false;
    int automaticWrites = 0;
    std::optional<QString> feedAddress;
    ServiceResult<> startResult;
    UpdateUserDriver *driver = nullptr;
    int starts = 0;
    int userChecks = 0;
    int backgroundChecks = 0;
};

class RecordingWindowHost final : public UpdateWindowHost {
public:
    bool exists() const override { return open; }
    // present opens the window and counts the call; raise only counts and leaves open unchanged;
    // close clears open.
    void present() override
    {
        open = true;
        ++presents;
    }
    void raise() override { ++raises; }
    void close() override
    {
        open = false;
        ++closes;
    }
    bool open = false;
    int presents = 0;
    int raises = 0;
    int closes = 0;
};

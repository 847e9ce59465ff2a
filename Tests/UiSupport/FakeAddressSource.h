// Local interface addresses given by a test or a picture instead of read from the machine.
#pragma once

#include "Platform/LocalAddressSource.h"

struct FakeAddressSource : LocalAddressSource {
    QList<LocalIPAddress> addresses;
    int reads = 0;

    FakeAddressSource() = default;
    explicit FakeAddressSource(QList<LocalIPAddress> list) : addresses(std::move(list)) { }

    QList<LocalIPAddress> current() override
    {
        ++reads;
        return addresses;
    }
};

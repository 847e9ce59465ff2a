// The taskbar side of the application's visibility: without a taskbar entry every top-level
// window is a tool window.
#pragma once

#include "shell/ApplicationVisibility.h"

class WidgetActivationPolicy final : public ActivationPolicy {
public:
    Kind current() const override { return m_kind; }
    void set(Kind kind) override;
    bool isActive() const override;
    void activate() override;

    // Windows created later take the current kind through this.
    void adopt(class QWidget *window) const;

private:
    Kind m_kind = Kind::regular;
};

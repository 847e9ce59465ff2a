// The settings card's model of the daemon: its state, whether an action runs, and the card's
// main and uninstall buttons. Main thread only.
#pragma once

#include "system/HelperStatus.h"

#include <QObject>
#include <QPointer>

#include <optional>

class HelperReadiness;

namespace HelperSettingsTexts {
inline const QString notAnswering = QStringLiteral("辅助程序已注册，但无法连接或启动");
} // namespace HelperSettingsTexts

class HelperSettings final : public QObject {
    Q_OBJECT
public:
    explicit HelperSettings(HelperReadiness &readiness, QObject *parent = nullptr);

    const HelperStatus &status() const { return m_status; }
    bool busy() const { return m_busy; }
    // An installed or registered daemon can be removed.
    bool canUninstall() const;

    // Each returns at once; the work runs in a main-thread task. Ignored while busy.
    void refresh();
    void performAction();
    void uninstall();

Q_SIGNALS:
    void statusChanged();
    void busyChanged();

private:
    friend struct HelperSettingsTasks;
    void setStatus(HelperStatus status);
    void setBusy(bool busy);
    HelperStatus resolved(const std::optional<QString> &error) const;

    QPointer<HelperReadiness> m_readiness;
    HelperStatus m_status;
    bool m_busy = false;
    std::optional<QString> m_registrationError;
};

// The groups of the settings page, in page order: what the jump bar shows for each and the
// heading of its group.
#pragma once

#include <QList>
#include <QString>

#include <optional>

enum class SettingsSection { network, service, general, appearance, entry, menuBar, diagnostics };

namespace SettingsSections {

struct Info {
    QString rawValue;
    QString title; // the jump bar's label
    QString symbol;
    QString groupTitle;
    std::optional<int> entranceIndex; // none: the group has no staggered entrance
};

const QList<SettingsSection> &all();
const Info &info(SettingsSection section);
// Exact, case-sensitive.
std::optional<SettingsSection> fromString(const QString &text);

} // namespace SettingsSections

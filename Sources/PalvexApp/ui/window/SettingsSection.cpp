/*
 * Keeps the fixed page order of the settings sections and a table of each section's raw name,
 * title, symbol, heading and entrance index. info() indexes the table by the enum's numeric value,
 * so the table rows must follow the enum's declaration order. fromString searches all() for a
 * matching raw name.
 */
#include "SettingsSection.h"

#include <array>

using namespace Qt::StringLiterals;

namespace SettingsSections {

const QList<SettingsSection> &all()
{
    // Built once on first use and shared by every caller.
    static const QList<SettingsSection> sections { SettingsSection::network, SettingsSection::service,
        SettingsSection::general, SettingsSection::appearance, SettingsSection::entry, SettingsSection::menuBar,
        SettingsSection::diagnostics };
    return sections;
}

const Info &info(SettingsSection section)
{
    // The entrance indices are not the positions: two groups share 2 and the entry group has none.
    static const std::array<Info, 7> table { {
        { u"network"_s, u"网络接管"_s, u"network"_s, u"网络接管"_s, 0 },
        { u"service"_s, u"代理服务"_s, u"server.rack"_s, u"代理服务"_s, 2 },
        { u"general"_s, u"通用"_s, u"gearshape"_s, u"通用"_s, 2 },
        { u"appearance"_s, u"外观"_s, u"paintbrush"_s, u"外观与语言"_s, 3 },
        { u"entry"_s, u"应用入口"_s, u"dock.rectangle"_s, u"应用入口"_s, std::nullopt },
        { u"menuBar"_s, u"菜单栏"_s, u"menubar.rectangle"_s, u"菜单栏"_s, 4 },
        { u"diagnostics"_s, u"诊断"_s, u"stethoscope"_s, u"诊断"_s, 5 },
    } };
    // std::array::at throws std::out_of_range for any value past the seventh row.
    return table.at(size_t(section));
}

std::optional<SettingsSection> fromString(const QString &text)
{
    // Returns the first section whose raw name matches. The raw names in the table are distinct,
    // so at most one does.
    for (SettingsSection section : all())
        if (info(section).rawValue == text)
            return section;
    return std::nullopt;
}

} // namespace SettingsSections

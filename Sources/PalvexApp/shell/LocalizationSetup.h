// Decides the interface language of this process and installs the English table behind
// Localization::translate; in a Chinese run also Qt's own Chinese texts (file dialogs, buttons).
#pragma once

#include "Localizer.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <memory>

class Defaults;
class QCoreApplication;

namespace LocalizationSetup {

// <resources>/i18n/Localizable.strings
QString tablePath(const QString &resourcesDirectory);

// The table's entries; an absent, unreadable or malformed file gives none.
StringsFile::Entries readTable(const QString &path);

// Builds the translator for this process (`systemLanguages` defaults to the system's order).
std::shared_ptr<Localizer> makeLocalizer(const Defaults &defaults, const QString &resourcesDirectory,
                                         const QString &installLocation,
                                         const QStringList &systemLanguages);
std::shared_ptr<Localizer> makeLocalizer(const Defaults &defaults, const QString &resourcesDirectory,
                                         const QString &installLocation);

// The locale of dates and numbers for the interface language (made the default by install).
QLocale interfaceLocale(bool english);
// makeLocalizer + Localization::install and interfaceLocale as the default locale, plus Qt's
// Chinese translations in a Chinese run.
void install(QCoreApplication &app, const Defaults &defaults, const QString &resourcesDirectory,
             const QString &installLocation);

} // namespace LocalizationSetup

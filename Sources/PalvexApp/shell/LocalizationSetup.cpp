#include "LocalizationSetup.h"

#include "AppLanguage.h"

#include "Platform/Defaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcessEnvironment>
#include <QThreadPool>
#include <QTranslator>

namespace LocalizationSetup {

QString tablePath(const QString &resourcesDirectory)
{
    return resourcesDirectory + QStringLiteral("/i18n/Localizable.strings");
}

StringsFile::Entries readTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The table is small; a file far larger than any table is not one.
    constexpr qint64 maxBytes = 16 * 1024 * 1024;
    if (file.size() > maxBytes)
        return {};
    auto entries = StringsFile::parse(file.readAll());
    return entries ? std::move(*entries) : StringsFile::Entries{};
}

std::shared_ptr<Localizer> makeLocalizer(const Defaults &defaults, const QString &resourcesDirectory,
                                         const QString &installLocation, const QStringList &systemLanguages)
{
    const bool english = AppLanguages::resolveEnglish(AppLanguages::storedOrder(defaults), systemLanguages);
    // Read when the table is first built, which install() starts off the main thread.
    auto load = [path = tablePath(resourcesDirectory)] { return readTable(path); };
    return std::make_shared<Localizer>(english, std::move(load), PlatformWords(installLocation));
}

std::shared_ptr<Localizer> makeLocalizer(const Defaults &defaults, const QString &resourcesDirectory,
                                         const QString &installLocation)
{
    return makeLocalizer(defaults, resourcesDirectory, installLocation,
                         AppLanguages::environmentLanguages(QProcessEnvironment::systemEnvironment()));
}

QLocale interfaceLocale(bool english)
{
    // Dates read in the interface's language: an English system keeps its own region.
    if (!english)
        return QLocale(QLocale::Chinese, QLocale::China);
    const QLocale system = QLocale::system();
    return system.language() == QLocale::English ? system : QLocale(QLocale::English, QLocale::UnitedStates);
}

void install(QCoreApplication &app, const Defaults &defaults, const QString &resourcesDirectory,
             const QString &installLocation)
{
    auto localizer = makeLocalizer(defaults, resourcesDirectory, installLocation);
    const bool english = localizer->isEnglish();
    // The English table (the file read, its templates compiled) is built beside the rest of the
    // start; a lookup that comes first waits for it.
    if (english)
        QThreadPool::globalInstance()->start([localizer] { localizer->prepare(); });
    Localization::install(std::move(localizer));
    QLocale::setDefault(interfaceLocale(english));
    if (english)
        return;
    auto *translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
    else
        delete translator;
}

} // namespace LocalizationSetup

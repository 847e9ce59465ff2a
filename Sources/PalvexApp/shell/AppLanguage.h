// The user's choice of interface language, stored in the application's own defaults domain and
// taking effect at the next launch.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Defaults;
class Relauncher;

enum class AppLanguage { system, chinese, english };

namespace AppLanguages {

// Key of the stored language order: a JSON array of language identifiers kept as a data value.
inline const QString storageKey = QStringLiteral("AppleLanguages");

QString toString(AppLanguage language);
std::optional<AppLanguage> fromString(const QString &text);

// The stored order; none when absent, undecodable, not an array or holding anything but strings.
std::optional<QStringList> storedOrder(const Defaults &defaults);

// system when nothing (or an empty order) is stored, english when it begins with "en", else chinese.
AppLanguage current(const Defaults &defaults);

// Whether the interface runs in English: the stored order's first entry, else the first of the
// system's languages that is Chinese ("zh…") or English ("en…", "C", "POSIX"); English when
// none decides.
bool resolveEnglish(const std::optional<QStringList> &stored, const QStringList &systemLanguages);

// The user's languages in the order the C library consults them: LANGUAGE's list, then LC_ALL,
// LC_MESSAGES and LANG.
QStringList environmentLanguages(const QProcessEnvironment &environment);

// Stores the choice, starts the relaunch of this program once this process has ended, then
// quits through `quit` (the normal quit path), also when the relaunch could not be started.
void apply(AppLanguage language, Defaults &defaults, Relauncher &relauncher, const std::function<void()> &quit);

} // namespace AppLanguages

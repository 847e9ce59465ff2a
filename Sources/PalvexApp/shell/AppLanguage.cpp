/*
 * Converts the language choice to and from its stored form, a JSON array of language identifiers
 * under one defaults key, and decides whether the interface runs in English from that order or
 * from the C library's locale variables. apply writes the order (or removes it for the system
 * choice), asks for a relaunch and quits, so a new choice only takes effect in the next process.
 */
#include "AppLanguage.h"

#include "Relauncher.h"

#include "Platform/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace AppLanguages {

QString toString(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system: return QStringLiteral("system");
    case AppLanguage::chinese: return QStringLiteral("chinese");
    case AppLanguage::english: return QStringLiteral("english");
    }
    // Reached only for a value outside the three enumerators; the empty text it returns is never
    // matched by fromString.
    return {};
}

std::optional<AppLanguage> fromString(const QString &text)
{
    // Matching goes through toString, so each spelling lives in one place; the comparison is
    // case-sensitive, so "English" gives none.
    for (const AppLanguage l : {AppLanguage::system, AppLanguage::chinese, AppLanguage::english})
        if (toString(l) == text)
            return l;
    return std::nullopt;
}

std::optional<QStringList> storedOrder(const Defaults &defaults)
{
    const auto bytes = defaults.data(storageKey);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList order;
    for (const QJsonValue &v : doc.array()) {
        // One non-string entry rejects the whole order instead of being skipped, so current then
        // falls back to system.
        if (!v.isString())
            return std::nullopt;
        order.push_back(v.toString());
    }
    return order;
}

AppLanguage current(const Defaults &defaults)
{
    const auto order = storedOrder(defaults);
    if (!order || order->isEmpty())
        return AppLanguage::system;
    // Any other first entry counts as Chinese: ["en-GB"] gives english, while ["fr"] gives
    // chinese.
    return order->front().startsWith(u"en") ? AppLanguage::english : AppLanguage::chinese;
}

bool resolveEnglish(const std::optional<QStringList> &stored, const QStringList &systemLanguages)
{
    if (stored && !stored->isEmpty())
        return stored->front().startsWith(u"en");
    for (const QString &language : systemLanguages) {
        if (language.startsWith(u"zh"))
            return false;
        // Drops the codeset and modifier, so "C.UTF-8" compares as "C". Entries are tried in order
        // and the first that decides wins: ["de_DE", "zh_CN", "en_US"] gives false at "zh_CN".
        const QString name = language.section(u'.', 0, 0).section(u'@', 0, 0);
        if (language.startsWith(u"en") || name == u"C" || name == u"POSIX")
            return true;
    }
    // A reader of neither language is likelier to read English.
    return true;
}

QStringList environmentLanguages(const QProcessEnvironment &environment)
{
    QStringList languages;
    // LANGUAGE holds a colon-separated priority list; empty pieces such as those from "a::b" are
    // dropped.
    for (const QString &entry : environment.value(QStringLiteral("LANGUAGE")).split(u':', Qt::SkipEmptyParts))
        languages.append(entry);
    // Only non-empty values are added, in this fixed order; duplicates stay, since resolveEnglish
    // stops at the first entry that decides.
    for (const char *name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const QString value = environment.value(QString::fromLatin1(name));
        if (!value.isEmpty())
            languages.append(value);
    }
    return languages;
}

void apply(AppLanguage language, Defaults &defaults, Relauncher &relauncher, const std::function<void()> &quit)
{
    switch (language) {
    case AppLanguage::chinese:
        defaults.setData(storageKey, QByteArrayLiteral("[\"zh-Hans\"]"));
        break;
    case AppLanguage::english:
        defaults.setData(storageKey, QByteArrayLiteral("[\"en\"]"));
        break;
    case AppLanguage::system:
        defaults.remove(storageKey);
        break;
    }
    // Requested before quitting, so the new process is started only after this one has exited.
    relauncher.relaunchAfterExit(); // a failure to start it is ignored: the user starts Palvex by hand
    if (quit)
        quit();
}

} // namespace AppLanguages

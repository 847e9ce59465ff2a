// The one place interface texts pass through on their way to the screen.
//
// Texts are written in Chinese where they are used; `translate` turns a finished text into the
// interface language. Until the application shell installs its table, every call passes the text
// through unchanged and `isEnglish` is false, so lower layers and their tests need no table.
#pragma once

#include <QString>

#include <memory>

namespace Localization {

// What the shell installs: the language decided for this process and its lookups.
class Translator {
public:
    virtual ~Translator() = default;
    virtual bool isEnglish() const = 0;
    // A finished, shown text: lines, " · " parts and templates are looked up.
    virtual QString translate(const QString &text) = 0;
    // A fixed key (window titles, accessibility labels, help texts): the exact entry only.
    virtual QString translateKey(const QString &key) = 0;
};

// Replaces the installed translator (nullptr restores the pass-through). Call it before other
// threads translate; lookups themselves may run on any thread.
void install(std::shared_ptr<Translator> translator);

QString translate(const QString &text);
QString translateKey(const QString &key);
bool isEnglish();

} // namespace Localization

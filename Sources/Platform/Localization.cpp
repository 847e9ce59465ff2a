#include "Localization.h"

#include <atomic>

namespace Localization {
namespace {
// Installed once at start-up (tests swap it); readers take their own reference, so swapping while
// another thread translates never frees a translator in use.
std::shared_ptr<Translator> g_translator;

std::shared_ptr<Translator> current()
{
    return std::atomic_load(&g_translator);
}
} // namespace

void install(std::shared_ptr<Translator> translator)
{
    std::atomic_store(&g_translator, std::move(translator));
}

QString translate(const QString &text)
{
    const auto t = current();
    return t ? t->translate(text) : text;
}

QString translateKey(const QString &key)
{
    const auto t = current();
    return t ? t->translateKey(key) : key;
}

bool isEnglish()
{
    const auto t = current();
    return t && t->isEnglish();
}

} // namespace Localization

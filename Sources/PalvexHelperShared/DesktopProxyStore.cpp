/*
 * Maps an XDG_CURRENT_DESKTOP value to a proxy store. It rejects overlong text and any character
 * outside ASCII letters, digits, '-', '_', '.' and ':', then returns the store of the first
 * colon-separated entry that the table knows.
 */
#include "DesktopProxyStore.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace DesktopProxyStores {

namespace {

struct Known {
    QStringView name;
    DesktopProxyStore store;
};

// The names desktops put in XDG_CURRENT_DESKTOP, compared without regard to case.
constexpr Known kKnown[] = {
    { u"GNOME", DesktopProxyStore::gnome },
    { u"GNOME-Classic", DesktopProxyStore::gnome },
    { u"GNOME-Flashback", DesktopProxyStore::gnome },
    { u"Unity", DesktopProxyStore::gnome },
    { u"X-Cinnamon", DesktopProxyStore::gnome },
    { u"Cinnamon", DesktopProxyStore::gnome },
    { u"MATE", DesktopProxyStore::gnome },
    { u"Budgie", DesktopProxyStore::gnome },
    { u"KDE", DesktopProxyStore::kde },
};

bool isNameCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_'
        || c == u'.';
}

} // namespace

std::optional<DesktopProxyStore> fromCurrentDesktop(QStringView currentDesktop)
{
    if (currentDesktop.size() > maxLength)
        return std::nullopt;
    for (QChar c : currentDesktop) {
        if (c != u':' && !isNameCharacter(c))
            return std::nullopt;
    }
    // Entry order decides: "ubuntu:GNOME" skips "ubuntu" and yields gnome, while "KDE:GNOME"
    // yields kde. The empty entries in "::" are skipped.
    for (QStringView entry : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        for (const Known &known : kKnown) {
            if (entry.compare(known.name, Qt::CaseInsensitive) == 0)
                return known.store;
        }
    }
    // A valid list with no known name, the empty string included, gives none rather than no value.
    return DesktopProxyStore::none;
}

QString name(DesktopProxyStore store)
{
    switch (store) {
    case DesktopProxyStore::gnome:
        return u"gnome"_s;
    case DesktopProxyStore::kde:
        return u"kde"_s;
    case DesktopProxyStore::none:
        break;
    }
    return u"none"_s;
}

} // namespace DesktopProxyStores

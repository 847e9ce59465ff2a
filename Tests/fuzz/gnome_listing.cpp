// What `gsettings list-recursively org.gnome.system.proxy` prints, read by the daemon as root for
// a user whose settings are that user's to write.
//
// Properties: nothing throws; the settings read write out (as the backend quotes them) to a
// listing that reads back as the same settings.
#include "FuzzCheck.h"

#include "PalvexHelperShared/GnomeProxySettings.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

QByteArray listingOf(const GnomeProxySettings &s)
{
    QString text = u"org.gnome.system.proxy mode "_s + GnomeProxyText::quoted(s.mode) + u'\n';
    text += u"org.gnome.system.proxy autoconfig-url "_s + GnomeProxyText::quoted(s.autoconfigUrl) + u'\n';
    for (int i = 0; i < 3; ++i) {
        const QString schema = QString::fromLatin1(GnomeProxyText::schemas[i]);
        text += schema + u" host "_s + GnomeProxyText::quoted(s.hosts[i]) + u'\n';
        text += schema + u" port "_s + QString::number(s.ports[i]) + u'\n';
    }
    return text.toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const GnomeProxySettings read = GnomeProxySettings::fromListing(QByteArrayView(data, qsizetype(size)));
    // Text that is no valid UTF-8 or holds a line break cannot come back through one listing line.
    auto writable = [](const QString &s) { return !s.contains(u'\n') && !s.contains(u'\r') && !s.contains(QChar::ReplacementCharacter); };
    bool all = writable(read.mode) && writable(read.autoconfigUrl);
    for (const QString &host : read.hosts)
        all = all && writable(host);
    if (all) {
        const GnomeProxySettings again = GnomeProxySettings::fromListing(listingOf(read));
        FUZZ_CHECK(again == read);
    }
    return 0;
}

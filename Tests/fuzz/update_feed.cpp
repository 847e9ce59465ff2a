// The update feed's reader: the feed comes from the network, so any bytes must be read without a
// crash or a hang, and whatever it accepts must be safe to act on.
//
// Properties: nothing throws; every accepted item has a positive build, an absolute archive
// address and a 64-digit lower-case digest; the offered item is one of the items, newer than the
// running build, and no item is newer than it.
#include "FuzzCheck.h"

#include "shell/UpdateFeed.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QList<UpdateFeedItem>> items = UpdateFeed::parse(bytes);
    if (!items)
        return 0;
    static const QRegularExpression digest(u"^[0-9a-f]{64}$"_s);
    for (const UpdateFeedItem &item : *items) {
        FUZZ_CHECK(item.build > 0);
        FUZZ_CHECK(item.archive.isValid() && !item.archive.isRelative());
        FUZZ_CHECK(digest.match(item.sha256).hasMatch());
        FUZZ_CHECK(!item.shortVersion.isEmpty());
    }
    const qint64 running = 3;
    const std::optional<UpdateFeedItem> offered = UpdateFeed::offered(*items, running, std::nullopt);
    if (offered) {
        FUZZ_CHECK(items->contains(*offered));
        FUZZ_CHECK(offered->build > running);
        for (const UpdateFeedItem &item : *items)
            FUZZ_CHECK(item.build <= offered->build);
    } else {
        for (const UpdateFeedItem &item : *items)
            FUZZ_CHECK(item.build <= running);
    }
    return 0;
}

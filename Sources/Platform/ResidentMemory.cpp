#include "ResidentMemory.h"

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

namespace ResidentMemory {
namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool readOnly = false;
    bool font = false;
    std::size_t rssKb = 0;
    std::size_t anonymousKb = 0;
};

std::size_t kbField(const QByteArray &line)
{
    // "Rss:                 236 kB"
    const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
    return value.left(value.indexOf(' ')).toULongLong();
}

std::vector<Mapping> fontMappings()
{
    std::vector<Mapping> out;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return out;
    // One read: the file is generated as it is read, and mappings may change between reads.
    const QByteArray all = smaps.readAll();
    Mapping current;
    bool inMapping = false;
    auto finish = [&] {
        if (inMapping && current.font && current.readOnly)
            out.push_back(current);
    };
    for (const QByteArray &line : all.split('\n')) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        // A mapping's header: "start-end perms offset dev inode [path]"; fields are "Name: value".
        if (dash > 0 && space > dash && !line.left(space).contains(':')) {
            finish();
            current = {};
            inMapping = true;
            const QList<QByteArray> parts = line.simplified().split(' ');
            bool ok = false;
            current.start = std::uintptr_t(line.left(dash).toULongLong(&ok, 16));
            current.end = std::uintptr_t(line.mid(dash + 1, space - dash - 1).toULongLong(&ok, 16));
            current.readOnly = parts.size() > 1 && parts[1].startsWith("r-") && parts[1].at(2) == '-';
            if (parts.size() > 5) {
                const QByteArray path = line.mid(line.indexOf('/'));
                current.font = path.startsWith('/') && isFontFile(QString::fromUtf8(path));
            }
        } else if (line.startsWith("Rss:")) {
            current.rssKb = kbField(line);
        } else if (line.startsWith("Anonymous:")) {
            current.anonymousKb = kbField(line);
        }
    }
    finish();
    return out;
}

} // namespace

bool isFontFile(const QString &path)
{
    for (const char *extension : {".ttf", ".otf", ".ttc", ".otc", ".pfb", ".pfa", ".woff", ".woff2"}) {
        if (path.endsWith(QLatin1String(extension), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::size_t residentFontFileBytes()
{
    std::size_t bytes = 0;
    for (const Mapping &m : fontMappings())
        bytes += m.rssKb * 1024;
    return bytes;
}

std::size_t releaseFontFilePages()
{
    std::size_t released = 0;
    for (const Mapping &m : fontMappings()) {
        // A page of a private mapping that was ever written holds the only copy of its content.
        if (m.rssKb == 0 || m.anonymousKb != 0 || m.end <= m.start)
            continue;
        if (::madvise(reinterpret_cast<void *>(m.start), m.end - m.start, MADV_DONTNEED) == 0)
            released += m.rssKb * 1024;
    }
    return released;
}

void trimHeap()
{
    ::malloc_trim(0);
}

} // namespace ResidentMemory

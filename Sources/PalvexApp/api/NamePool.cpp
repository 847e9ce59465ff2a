#include "api/NamePool.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>

namespace NamePool {

namespace {

// A long name is hashed by its length and a bounded part of its ends: hashing it whole would cost
// as much as the name for every record; equal keys are still compared whole.
struct Key {
    QString name;
    bool operator==(const Key &other) const { return name == other.name; }
};

size_t qHash(const Key &key, size_t seed = 0)
{
    constexpr qsizetype sample = 128;
    const QStringView name(key.name);
    const qsizetype n = std::min(sample, name.size());
    return qHashMulti(seed, name.size(), name.first(n), name.last(n));
}

struct Pool {
    QMutex mutex;
    QSet<Key> names;
    qsizetype pruneAt = 256;
};

Pool &pool()
{
    static Pool instance;
    return instance;
}

} // namespace

QString shared(QString name)
{
    if (name.size() < pooledLength)
        return name;
    Pool &p = pool();
    const QMutexLocker lock(&p.mutex);
    Key key { std::move(name) };
    if (const auto found = p.names.constFind(key); found != p.names.cend())
        return found->name;
    if (p.names.size() >= p.pruneAt) {
        // Names that only the pool still holds belong to records long gone.
        p.names.removeIf([](const Key &held) { return held.name.isDetached(); });
        p.pruneAt = std::max<qsizetype>(256, 2 * p.names.size());
    }
    p.names.insert(key);
    return key.name;
}

qsizetype size()
{
    Pool &p = pool();
    const QMutexLocker lock(&p.mutex);
    p.names.removeIf([](const Key &held) { return held.name.isDetached(); });
    return p.names.size();
}

} // namespace NamePool

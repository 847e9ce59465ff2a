/*
 * Decides which person a uid counts against: a uid with a passwd entry is itself, a uid in exactly
 * one non-root account's subordinate ranges is that account, and any other uid is kWithoutAccount.
 * Answers of the name service are kept in m_accounts with an expiry, under m_mutex; lookUp,
 * resolve and ownerNamed fill it, while provisional, describe and describeFor only read it.
 * refreshRanges rereads the subuid file only when its stat version changed, parses it outside
 * m_mutex and then swaps in a new immutable vector. Readers copy the shared pointer under the lock
 * and search their copy without holding it.
 */
#include "PersonDirectory.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// getpwuid_r or getpwnam_r, its buffer grown while the entry does not fit.
template<typename Call>
std::optional<std::pair<uid_t, QString>> passwdEntry(Call call)
{
    // The buffer starts at 16 KiB and grows fourfold on ERANGE, through 64 KiB and 256 KiB to 1
    // MiB; a further ERANGE at 1 MiB fails the size test and falls through to return none.
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        passwd entry {};
        passwd *found = nullptr;
        const int error = call(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // A lookup error and an entry not found (found left null) both give none, so a failing
        // name service reads as no account.
        if (error != 0 || !found)
            return std::nullopt;
        return std::make_pair(found->pw_uid, QString::fromUtf8(found->pw_name));
    }
}

// At least one character, each an ASCII digit; a field failing this makes the line or name skip
// the numeric path altogether.
bool isDigits(const QByteArray &field)
{
    return !field.isEmpty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Every field is compared, nanoseconds included: a file renamed over the old one differs in device
// or inode, and one rewritten in place differs in size or times.
bool PersonDirectory::FileVersion::operator==(const FileVersion &other) const
{
    return device == other.device && inode == other.inode && size == other.size && mtime.tv_sec == other.mtime.tv_sec
        && mtime.tv_nsec == other.mtime.tv_nsec && ctime.tv_sec == other.ctime.tv_sec && ctime.tv_nsec == other.ctime.tv_nsec;
}

PersonDirectory::PersonDirectory(QString subuidPath)
    : m_subuidPath(std::move(subuidPath))
{
}

// Lines are trimmed; blank lines and lines starting with '#' are skipped, and parsing stops once
// kMaxRanges ranges are kept.
std::vector<PersonDirectory::Range> PersonDirectory::parseRanges(const QByteArray &text,
                                                                const std::function<std::optional<uid_t>(const QByteArray &)> &ownerOf)
{
    std::vector<Range> ranges;
    // A failed owner is kept as an empty optional too, so its later lines are skipped without
    // calling ownerOf again.
    std::map<QByteArray, std::optional<uid_t>> owners; // each owner resolved once
    qsizetype start = 0;
    while (start < text.size() && ranges.size() < kMaxRanges) {
        // A last line without '\n' runs to the end of text; start then passes text.size() and the
        // loop ends.
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(':');
        // "alice:100000:65536" passes; "alice:100000", ":1:2" and "alice:-1:5" are skipped.
        if (fields.size() != 3 || fields.at(0).isEmpty() || !isDigits(fields.at(1)) || !isDigits(fields.at(2)))
            continue;
        bool firstOk = false;
        bool countOk = false;
        // With a 32-bit uid_t, first 4294901760 and count 65536 sum to 4294967296, which is past
        // 4294967295, so the line is dropped.
        const quint64 first = fields.at(1).toULongLong(&firstOk);
        const quint64 count = fields.at(2).toULongLong(&countOk);
        // A range reaching past the last uid (uid_t(-1) is none) is malformed.
        if (!firstOk || !countOk || count == 0 || first + count > quint64(uid_t(-1)))
            continue;
        // On first sight try_emplace inserts an empty optional and reports fresh, and only then is
        // ownerOf asked.
        auto [known, fresh] = owners.try_emplace(fields.at(0));
        if (fresh)
            known->second = ownerOf(fields.at(0));
        if (!known->second)
            continue;
        // Here first is below uid_t(-1), since count is at least 1, so the cast keeps its value.
        ranges.push_back({ uid_t(first), count, *known->second });
    }
    return ranges;
}

// Several ranges of one owner may hold uid; a second, different owner makes the answer none at
// once.
std::optional<uid_t> PersonDirectory::soleOwner(const std::vector<Range> &ranges, uid_t uid)
{
    std::optional<uid_t> owner;
    for (const Range &range : ranges) {
        // After the lower bound holds, uid - first < count means first <= uid < first + count; for
        // 100000:65536, uid 165535 is inside and 165536 is not.
        if (uid < range.first || quint64(uid) - range.first >= range.count)
            continue;
        if (owner && *owner != range.owner)
            return std::nullopt; // two accounts' ranges
        owner = range.owner;
    }
    // Root's subordinate uids are those of the containers root made: nobody's in particular.
    if (owner == uid_t(0))
        return std::nullopt;
    return owner;
}

// Returns a copy made under the lock, expired entries included; the caller judges `until`.
std::optional<PersonDirectory::Account> PersonDirectory::cached(uid_t uid) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_accounts.find(uid);
    if (it == m_accounts.end())
        return std::nullopt;
    return it->second;
}

uid_t PersonDirectory::provisional(uid_t uid) const
{
    // Root is always itself, with no lookup.
    if (uid == 0)
        return 0;
    std::shared_ptr<const std::vector<Range>> ranges;
    {
        const std::lock_guard lock(m_mutex);
        // An answer past its time still counts here: resolve() asks again.
        if (const auto it = m_accounts.find(uid); it != m_accounts.end() && it->second.exists)
            return uid;
        // The copy keeps this vector alive even if refreshRanges swaps m_ranges while it is
        // searched.
        ranges = m_ranges;
    }
    return soleOwner(*ranges, uid).value_or(kWithoutAccount);
}

// A cached answer is used only while `until` is ahead of now. The name service is asked outside
// the lock, so two threads may both ask for one uid, and the later write wins.
PersonDirectory::Account PersonDirectory::lookUp(uid_t uid)
{
    const auto now = std::chrono::steady_clock::now();
    if (const std::optional<Account> known = cached(uid); known && known->until > now)
        return *known;
    Account account;
    if (const auto entry = passwdEntry([uid](passwd *e, char *b, size_t s, passwd **f) { return ::getpwuid_r(uid, e, b, s, f); })) {
        account.exists = true;
        account.name = entry->second;
    }
    // An account is kept for kAccountKept (600 s), a missing one for kNoAccountKept (60 s).
    account.until = now + (account.exists ? std::chrono::seconds(kAccountKept) : std::chrono::seconds(kNoAccountKept));
    const std::lock_guard lock(m_mutex);
    if (m_accounts.size() >= kMaxCachedUids) {
        // Past the bound (a crowd of uids without accounts): what is stale goes, else all of it.
        std::erase_if(m_accounts, [now](const auto &entry) { return entry.second.until <= now; });
        // Clearing only when expired entries did not free room keeps the map below kMaxCachedUids
        // before the insert.
        if (m_accounts.size() >= kMaxCachedUids)
            m_accounts.clear();
    }
    m_accounts[uid] = account;
    return account;
}

// Unlike provisional, this asks the name service when the cache has no live answer, then falls
// back to the ranges as provisional does.
uid_t PersonDirectory::resolve(uid_t uid)
{
    if (uid == 0)
        return 0;
    if (lookUp(uid).exists)
        return uid;
    std::shared_ptr<const std::vector<Range>> ranges;
    {
        const std::lock_guard lock(m_mutex);
        ranges = m_ranges;
    }
    return soleOwner(*ranges, uid).value_or(kWithoutAccount);
}

// A field made only of digits is always read as a uid, never as a name; it must be below uid_t(-1)
// and have an account.
std::optional<uid_t> PersonDirectory::ownerNamed(const QByteArray &field)
{
    if (isDigits(field)) {
        bool ok = false;
        const quint64 uid = field.toULongLong(&ok);
        if (!ok || uid >= quint64(uid_t(-1)) || !lookUp(uid_t(uid)).exists)
            return std::nullopt;
        return uid_t(uid);
    }
    const auto entry = passwdEntry([&field](passwd *e, char *b, size_t s, passwd **f) { return ::getpwnam_r(field.constData(), e, b, s, f); });
    if (!entry)
        return std::nullopt;
    // Known by name now: the log names the person.
    const std::lock_guard lock(m_mutex);
    // The owner is cached with its name for kAccountKept, so describe can name it without asking
    // again.
    m_accounts[entry->first] = Account { true, entry->second, std::chrono::steady_clock::now() + kAccountKept };
    return entry->first;
}

// m_reloading keeps this whole method to one thread; m_mutex is held only briefly, so readers
// never wait on the file or the name service.
void PersonDirectory::refreshRanges()
{
    const std::lock_guard reloading(m_reloading);
    struct stat st {};
    std::optional<FileVersion> version;
    // When stat fails, version stays none; since m_rangeVersion starts as none, a missing file
    // changes nothing until it appears.
    if (::stat(QFile::encodeName(m_subuidPath).constData(), &st) == 0)
        version = FileVersion { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim };
    {
        const std::lock_guard lock(m_mutex);
        if (version == m_rangeVersion)
            return;
    }
    QByteArray text;
    // When the file cannot be opened, text stays empty, so the ranges become empty and its version
    // is still stored.
    if (version) {
        const int fd = ::open(QFile::encodeName(m_subuidPath).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            char buffer[65536];
            ssize_t n = 0;
            // Reading stops at end of file, at an error other than EINTR, or once text reaches
            // kMaxRangeFileBytes, at most one buffer past that bound.
            while (text.size() < kMaxRangeFileBytes && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
                if (n > 0)
                    text.append(buffer, n);
            ::close(fd);
        }
    }
    // This runs outside m_mutex because ownerNamed may wait on the name service and takes m_mutex
    // itself.
    auto ranges = std::make_shared<const std::vector<Range>>(parseRanges(text, [this](const QByteArray &field) { return ownerNamed(field); }));
    const std::lock_guard lock(m_mutex);
    // Ranges and version are set under one lock, so the version always describes the ranges in
    // use.
    m_ranges = std::move(ranges);
    m_rangeVersion = version;
}

// Uses the cache only, even an expired entry; an uncached account shows as its bare uid.
QString PersonDirectory::describe(uid_t person) const
{
    if (person == 0)
        return QStringLiteral("root");
    if (person == kWithoutAccount)
        return QStringLiteral("without an account");
    const std::optional<Account> account = cached(person);
    if (account && account->exists)
        return QStringLiteral("%1 (uid %2)").arg(account->name).arg(person);
    return QStringLiteral("uid %1").arg(person);
}

// "not known yet" appears only for a non-root uid counted without an account that has no cache
// entry at all.
QString PersonDirectory::describeFor(uid_t uid, uid_t person) const
{
    if (person == kWithoutAccount && uid != 0 && !cached(uid))
        return QStringLiteral("not known yet");
    return describe(person);
}

// Who a uid is, for the daemon's limits: a person is an account. A uid with an account (any name
// service) is that account; a uid inside exactly one account's subordinate range (/etc/subuid)
// is that account wherever its process runs, since the user may make a process of any of those
// uids in the initial namespace (a setuid file chowned from inside her own namespace); every other
// uid is the one person without an account: uids in two accounts' ranges, in root's range, in no
// range at all. So there are never more persons than accounts and one.
//
// Ranges a name service serves (a `subid:` line in nsswitch.conf) are not read: their uids count
// as the person without an account, which holds the same places as any one account.
//
// Every look-up that may wait (the name service, the file) is made by resolve() and
// refreshRanges(), which are for worker threads only. provisional() and describe() only read what
// is known already, for the accepting thread. Thread-safe.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

class PersonDirectory {
public:
    // The key of the person without an account: never a uid (the kernel reserves -1), so neither
    // root's nor that of an account such as nobody.
    static constexpr uid_t kWithoutAccount = uid_t(-1);
    // How long an answer of the name service is kept; a uid found without an account is asked
    // about again sooner, so that an account made meanwhile is seen.
    static constexpr std::chrono::seconds kAccountKept { 600 };
    static constexpr std::chrono::seconds kNoAccountKept { 60 };
    // Bounds on what is held for a hostile or broken file.
    static constexpr qint64 kMaxRangeFileBytes = 4 * 1024 * 1024;
    static constexpr size_t kMaxRanges = 65536;
    static constexpr size_t kMaxCachedUids = 65536;

    explicit PersonDirectory(QString subuidPath = QStringLiteral("/etc/subuid"));

    // Without waiting on anything: the person a connection of `uid` counts against before its
    // process is read. A uid not looked up yet (or without an account) is its range's owner when
    // it lies in exactly one account's range, else the person without an account.
    uid_t provisional(uid_t uid) const;

    // Worker threads: the person of `uid`, asking the name service where the answer is not known.
    uid_t resolve(uid_t uid);
    // Worker threads: reads the subordinate ranges again when the file was replaced or changed
    // (shadow's tools write a new file and rename it over the old one).
    void refreshRanges();

    // For the log, from what is known: "root", "without an account", or the account's name and uid.
    QString describe(uid_t person) const;
    // The person a connection of `uid` counts against, for the log: "not known yet" while it
    // counts as the person without an account only because its account was not asked for yet.
    QString describeFor(uid_t uid, uid_t person) const;

    struct Range {
        uid_t first = 0;
        quint64 count = 0;
        uid_t owner = 0;
    };
    // The ranges of a file's text, owners named by name or by uid; `ownerOf` resolves a name or a
    // uid given as text to an account's uid (none: no such account; that line is ignored).
    static std::vector<Range> parseRanges(const QByteArray &text, const std::function<std::optional<uid_t>(const QByteArray &)> &ownerOf);
    // The one account other than root whose ranges hold `uid`, if exactly one does.
    static std::optional<uid_t> soleOwner(const std::vector<Range> &ranges, uid_t uid);

private:
    struct Account {
        bool exists = false;
        QString name;
        std::chrono::steady_clock::time_point until;
    };
    struct FileVersion {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec mtime {};
        timespec ctime {};
        bool operator==(const FileVersion &other) const;
    };
    std::optional<Account> cached(uid_t uid) const;
    Account lookUp(uid_t uid);
    std::optional<uid_t> ownerNamed(const QByteArray &field);

    const QString m_subuidPath;
    mutable std::mutex m_mutex;
    std::unordered_map<uid_t, Account> m_accounts;
    std::shared_ptr<const std::vector<Range>> m_ranges = std::make_shared<const std::vector<Range>>();
    std::optional<FileVersion> m_rangeVersion;
    std::mutex m_reloading; // one reader of the file at a time
};

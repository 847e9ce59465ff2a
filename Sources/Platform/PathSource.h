// Watches the machine's physical network paths (Wi-Fi and wired) and reports a signature per
// kind after every change the kernel announces over rtnetlink (links, addresses, routes).
#pragma once

#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QSocketNotifier;
class QTimer;

namespace PathSignature {

// The interface kinds watched, and the keys their signatures are reported under.
inline const QString wifi = QStringLiteral("wifi");
inline const QString ethernet = QStringLiteral("ethernet");

// "<status>:<names>:<gateways>": the status ("satisfied" when an interface of the kind is up,
// else "unsatisfied"), the up interfaces' names and the default gateways through them, each list
// sorted and joined with ",", so that a mere change of order gives the same signature.
QString make(bool satisfied, QStringList names, QStringList gateways);

// Where the kernel's view of the network is read; tests point both at fixture trees.
struct Roots {
    QString sysClassNet = QStringLiteral("/sys/class/net");
    QString procNet = QStringLiteral("/proc/net");
};

// The kind of the interface <sysClassNet>/<name>: wifi or ethernet for a physical interface (one
// with a "device") that is wireless or of the Ethernet type, else "" (virtual interfaces, such as
// the loopback, bridges, veth pairs and tunnels, and other link types).
QString interfaceKind(const QString &sysClassNet, const QString &name);

// key → signature, for both keys, from <sysClassNet>/<interface>/{type,operstate,wireless,
// phy80211,device} and the default routes of <procNet>/route and <procNet>/ipv6_route. Virtual
// interfaces (no "device") are neither kind.
QHash<QString, QString> scan(const Roots &roots);

} // namespace PathSignature

// What the delegate keeps of the reports: the first report of a key is only recorded.
class PathChanges {
public:
    // Records `signature` under `key`; true when an earlier, different signature was recorded.
    bool record(const QString &key, const QString &signature);

private:
    QHash<QString, QString> m_last;
};

class PathSource : public QObject {
    Q_OBJECT
public:
    // Kernel announcements arriving within `settle` of each other make one scan.
    explicit PathSource(PathSignature::Roots roots = {},
        std::chrono::milliseconds settle = std::chrono::milliseconds(200), QObject *parent = nullptr);
    ~PathSource() override;

    // Subscribes to the kernel's announcements and scans once (each key's first report). Without
    // a netlink socket only that first scan is made. Returns whether announcements are followed.
    bool start();
    // Scans again, as after an announcement (also what tests call over fixture trees).
    void rescan();

Q_SIGNALS:
    // One per key and scan, on the main thread; the scan itself runs on the thread pool.
    void pathReported(const QString &key, const QString &signature);

private:
    void readAnnouncements();
    void scanFinished();

    PathSignature::Roots m_roots;
    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_settle = nullptr;
    QFutureWatcher<QHash<QString, QString>> m_scan;
    bool m_scanAgain = false;
};

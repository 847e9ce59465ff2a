// The tray entry as a desktop's tray host sees it: run on a virtual display with a private session
// bus (Tests/scripts/run-in-desktop-session). With PALVEX_TRAY_WATCHER=1 a stand-in StatusNotifier
// watcher (the sni-watcher program) is on the bus first, as a KDE Plasma panel or GNOME's
// AppIndicator extension would be; the test then reads the exported item, its icon, its tooltip and
// its menu over D-Bus as a host does, and clicks it. Without the watcher there is no tray: the item
// opens the main window instead.
#include "ui/menubar/MenuBarStatusItem.h"
#include "ui/menubar/StatusMenuParts.h"
#include "ui/menubar/StatusNotifierTray.h"
#include "ui/shell/WidgetActivationPolicy.h"
#include "ui/window/settings/MenuBarSettingsCard.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "ui/context/UiContext.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"
#include "Platform/TrayHostWatch.h"

#include "CoreFakes.h"
#include "TestSupport.h"
#include "TrayFakes.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QComboBox>
#include <QMainWindow>
#include <QMap>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace Qt::StringLiterals;
namespace Texts = StatusMenuTexts;

namespace {

const QString itemInterface = u"org.kde.StatusNotifierItem"_s;
const QString menuInterface = u"com.canonical.dbusmenu"_s;

bool withWatcher()
{
    return qEnvironmentVariable("PALVEX_TRAY_WATCHER") == u"1"_s;
}

// A call from a connection of its own, answered while the event loop runs: the item's objects
// live on this thread, so a blocking call would never be served.
QDBusMessage call(QDBusMessage message)
{
    static QDBusConnection probe = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"probe"_s);
    QDBusPendingCallWatcher watcher(probe.asyncCall(message, 10000));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher.isFinished())
        finished.wait(15000);
    return watcher.reply();
}

QVariant busProperty(const QString &service, const QString &path, const QString &interface, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get.setArguments({ interface, name });
    const QDBusMessage reply = call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

struct LayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<LayoutItem> children;

    QString label() const { return properties.value(u"label"_s).toString(); }
    bool separator() const { return properties.value(u"type"_s).toString() == u"separator"_s; }
};

void read(const QDBusArgument &argument, LayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        LayoutItem childItem;
        read(qvariant_cast<QDBusArgument>(child.variant()), childItem);
        item.children << childItem;
    }
    argument.endArray();
    argument.endStructure();
}

LayoutItem menuLayout(const QString &service, const QString &menuPath)
{
    QDBusMessage show = QDBusMessage::createMethodCall(service, menuPath, menuInterface, u"AboutToShow"_s);
    show.setArguments({ 0 });
    call(show);
    QDBusMessage layout = QDBusMessage::createMethodCall(service, menuPath, menuInterface, u"GetLayout"_s);
    layout.setArguments({ 0, -1, QStringList() });
    const QDBusMessage reply = call(layout);
    LayoutItem root;
    if (reply.arguments().size() >= 2)
        read(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), root);
    return root;
}

// Every item a user can choose: enabled, visible, no separator, no submenu; with its path of labels.
void clickable(const LayoutItem &item, const QString &path, QList<std::pair<int, QString>> &out)
{
    for (const LayoutItem &child : item.children) {
        const QString label = path + u" › "_s + child.label().section(u"  "_s, 0, 0);
        if (!child.properties.value(u"visible"_s, true).toBool() || child.separator())
            continue;
        if (!child.children.isEmpty()) {
            clickable(child, label, out);
            continue;
        }
        if (child.properties.value(u"enabled"_s, true).toBool()
            && child.properties.value(u"children-display"_s).toString() != u"submenu"_s)
            out.append({ child.id, label });
    }
}

QStringList registeredItems()
{
    return busProperty(u"org.kde.StatusNotifierWatcher"_s, u"/StatusNotifierWatcher"_s, u"org.kde.StatusNotifierWatcher"_s,
        u"RegisteredStatusNotifierItems"_s)
        .toStringList();
}

// The root's children as a host lists them: each label up to its detail, "|" for a separator.
QStringList menuLabels(const QString &service, const QString &menuPath)
{
    QDBusMessage show = QDBusMessage::createMethodCall(service, menuPath, menuInterface, u"AboutToShow"_s);
    show.setArguments({ 0 });
    call(show);
    QDBusMessage layout = QDBusMessage::createMethodCall(service, menuPath, menuInterface, u"GetLayout"_s);
    layout.setArguments({ 0, -1, QStringList() });
    const QDBusMessage reply = call(layout);
    if (reply.arguments().size() < 2)
        return { u"no layout: "_s + reply.errorMessage() };
    LayoutItem root;
    read(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), root);
    QStringList labels;
    for (const LayoutItem &child : root.children) {
        if (child.properties.value(u"visible"_s, true).toBool())
            labels << (child.separator() ? u"|"_s : child.label().section(u"  "_s, 0, 0));
    }
    return labels;
}

// The child of `item` whose label, up to its detail, is `label`; null when there is none.
const LayoutItem *childLabelled(const LayoutItem &item, const QString &label)
{
    for (const LayoutItem &child : item.children)
        if (child.label().section(u"  "_s, 0, 0) == label)
            return &child;
    return nullptr;
}

// The item's tooltip: its title and its body.
struct ToolTip {
    QString title;
    QString text;
};

ToolTip toolTip(const QString &service, const QString &path)
{
    const QDBusArgument tip
        = qvariant_cast<QDBusArgument>(busProperty(service, path, u"org.kde.StatusNotifierItem"_s, u"ToolTip"_s));
    QString iconName;
    QString title;
    QString text;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    while (!tip.atEnd()) {
        tip.beginStructure();
        int w = 0;
        int h = 0;
        QByteArray bytes;
        tip >> w >> h >> bytes;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return { title, text };
}

// The tooltip's title and body as one text.
QString toolTipText(const QString &service, const QString &path)
{
    const ToolTip tip = toolTip(service, path);
    return tip.title + u" "_s + tip.text;
}

struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb; // network byte order
};

QList<Pixmap> pixmaps(const QVariant &value)
{
    QList<Pixmap> result;
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    argument.beginArray();
    while (!argument.atEnd()) {
        Pixmap p;
        argument.beginStructure();
        argument >> p.width >> p.height >> p.argb;
        argument.endStructure();
        result << p;
    }
    argument.endArray();
    return result;
}

QByteArray networkOrder(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            bytes.append(char(qAlpha(pixel))).append(char(qRed(pixel))).append(char(qGreen(pixel))).append(char(qBlue(pixel)));
        }
    return bytes;
}

struct Fixture {
    TestSupport::TempHome home;
    CoreFakes fakes;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    RecordingActions actions;
    RecordingClipboard clipboard;
    int windowsShown = 0;
    int dashboardsShown = 0;
    int quits = 0;
    StatusNotifierWatch host;
    std::unique_ptr<MenuBarStatusItem> item;

    // `fillOnFirstPass`: as the application makes it, its rows and image left to the event loop;
    // `windowShown`: the main window is open before the item is made.
    explicit Fixture(bool fillOnFirstPass = false, bool windowShown = false)
    {
        host.start();
        core = std::make_unique<Core>(*defaults, fakes.paths.profilesDirectory, std::nullopt, false, fakes.services());
        CoreStateInjector inject(*core);
        PolicyGroup proxy;
        proxy.group = u"Proxy"_s;
        proxy.type = u"select"_s;
        proxy.selected = u"HK"_s;
        proxy.options = { GroupOption { u"HK"_s, 80, std::nullopt }, GroupOption { u"JP"_s, std::nullopt, std::nullopt } };
        inject.setGroups({ proxy });
        inject.setState(CoreState::running());
        inject.setProfileNames({ u"home"_s, u"work"_s });
        MenuBarStatusItem::Services services;
        services.actions = &actions;
        services.routing = &actions.routing;
        services.latency = &actions.latency;
        services.clipboard = &clipboard;
        services.quit = [this] { ++quits; };
        services.fillOnFirstPass = fillOnFirstPass;
        services.windowShown = windowShown;
        item = std::make_unique<MenuBarStatusItem>(*core, [this] { ++dashboardsShown; },
            [this](std::optional<Pane>) { ++windowsShown; }, makeTrayIcon(&host), services);
        item->setVisible(true);
    }
};

// The application as it starts: Core's own commands behind the menu, the reference core, and a
// desktop that has no proxy setting (the switch runs the core and writes nothing).
struct AppFixture {
    TestSupport::TempHome home;
    TestSupport::ScopedEnv coreProgram { "PALVEX_CORE", TestSupport::referenceCorePath().toUtf8() };
    CoreFakes fakes; // after the home: its paths are the home's
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    std::unique_ptr<CoreCommands> actions;
    RecordingClipboard clipboard;
    StatusNotifierWatch host;
    std::unique_ptr<MenuBarStatusItem> item;

    AppFixture()
    {
        host.start();
        const QString profile = home.dataHome() + u"/Palvex/profiles/Test.conf"_s;
        TestSupport::writeFile(profile,
            (u"[General]\napi-listen = 127.0.0.1:%1\nhttp-listen = 127.0.0.1:%2\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n"_s)
                .arg(TestSupport::freeLoopbackPort())
                .arg(TestSupport::freeLoopbackPort())
                .toUtf8());
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes.services();
        services.takeoverSystem = nullptr;
        services.noSystemProxyStore = true;
        core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        actions = std::make_unique<CoreCommands>(*core);
        const EngineCommands commands = actions->commands();
        MenuBarStatusItem::Services parts;
        parts.actions = actions.get();
        parts.routing = &commands.routing;
        parts.latency = &commands.latency;
        parts.clipboard = &clipboard;
        parts.quit = [] { };
        item = std::make_unique<MenuBarStatusItem>(
            *core, [] { }, [](std::optional<Pane>) { }, makeTrayIcon(&host), parts);
        item->setVisible(true);
    }

    ~AppFixture()
    {
        item.reset();
        core->run().stopForQuit();
    }
};

} // namespace

// What the exported menu tells a host as it changes.
class MenuSignals : public QObject {
    Q_OBJECT
public:
    // Each update: item id → the properties it was given.
    QList<QMap<int, QVariantMap>> updates;
    int layouts = 0;

public Q_SLOTS:
    void propertiesUpdated(const QDBusMessage &message)
    {
        QMap<int, QVariantMap> update;
        const QDBusArgument items = qvariant_cast<QDBusArgument>(message.arguments().value(0));
        items.beginArray();
        while (!items.atEnd()) {
            int id = 0;
            QVariantMap properties;
            items.beginStructure();
            items >> id >> properties;
            items.endStructure();
            update.insert(id, properties);
        }
        items.endArray();
        updates << update;
    }
    void layoutUpdated() { ++layouts; }
};

class TrayHostTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("needs a virtual display: run through run-in-desktop-session");
        if (!withWatcher())
            return;
        m_watcher.setProgram(qEnvironmentVariable("PALVEX_SNI_WATCHER"));
        m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_watcher.start();
        QVERIFY(m_watcher.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_watcher.canReadLine() || m_watcher.waitForReadyRead(100), 10000);
        QCOMPARE(m_watcher.readLine().trimmed(), QByteArray("watching"));
    }

    void cleanupTestCase()
    {
        if (m_watcher.state() != QProcess::NotRunning) {
            m_watcher.kill();
            m_watcher.waitForFinished();
        }
    }

    void exportedToTheHost()
    {
        if (!withWatcher())
            QSKIP("runs with the stand-in watcher");
        Fixture f;
        QVERIFY(f.host.isAvailable());
        QCOMPARE(f.windowsShown, 0);

        // The item registers with the watcher under a name of its own.
        QString service;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QStringList items = busProperty(u"org.kde.StatusNotifierWatcher"_s, u"/StatusNotifierWatcher"_s,
                    u"org.kde.StatusNotifierWatcher"_s, u"RegisteredStatusNotifierItems"_s)
                                              .toStringList();
                service = items.isEmpty() ? QString() : items.first().section(u'/', 0, 0);
                return !service.isEmpty();
            }(),
            10000);
        const QString path = u"/StatusNotifierItem"_s;

        // Its 22 × 22 pixmap is our mark, exactly as drawn.
        const QList<Pixmap> icons = pixmaps(busProperty(service, path, itemInterface, u"IconPixmap"_s));
        const auto small = std::find_if(icons.begin(), icons.end(), [](const Pixmap &p) { return p.width == 22 && p.height == 22; });
        QVERIFY2(small != icons.end(), qPrintable(u"%1 pixmaps"_s.arg(icons.size())));
        QCOMPARE(small->argb, networkOrder(f.item->trayIcon().pixmap(QSize(22, 22)).toImage()));
        int inked = 0;
        for (qsizetype i = 0; i < small->argb.size(); i += 4)
            inked += small->argb.at(i) != 0;
        QVERIFY(inked > 30);

        // The tooltip carries the label.
        const auto [title, text] = toolTip(service, path);
        QVERIFY2(QString(title + text).contains(*f.item->accessibilityLabel()), qPrintable(title + u" / "_s + text));

        // The item is our own, so the speeds are drawn beside the icon by hosts that draw text.
        QVERIFY(dynamic_cast<StatusNotifierTray *>(&f.item->tray()));
        const QString guide = busProperty(service, path, itemInterface, u"XAyatanaLabelGuide"_s).toString();
        QCOMPARE(guide, u"↑ 999 KB/s  ↓ 999 KB/s"_s);
        DisplayedRates rates;
        rates.up.menuText = u"5 MB/s"_s;
        rates.down.menuText = u"12 KB/s"_s;
        CoreStateInjector(*f.core).setDisplayedRates(rates);
        QTRY_COMPARE_WITH_TIMEOUT(busProperty(service, path, itemInterface, u"XAyatanaLabel"_s).toString(),
            u"↑ 5 MB/s  ↓ 12 KB/s"_s, 10000);
        f.core->defaults().setString(MenuBarDisplayModes::storageKey, u"iconOnly"_s);
        QTRY_COMPARE_WITH_TIMEOUT(busProperty(service, path, itemInterface, u"XAyatanaLabel"_s).toString(), QString(), 10000);

        // The menu as the host asks for it: filled on AboutToShow, then listed.
        const QString menuPath = qvariant_cast<QDBusObjectPath>(busProperty(service, path, itemInterface, u"Menu"_s)).path();
        QVERIFY(!menuPath.isEmpty());
        // xfce4-panel reads the layout once, without AboutToShow, and shows its own menu on a
        // right click when the item's has no rows: they are there from the start.
        {
            QDBusMessage first = QDBusMessage::createMethodCall(service, menuPath, menuInterface, u"GetLayout"_s);
            first.setArguments({ 0, -1, QStringList() });
            const QDBusMessage reply = call(first);
            LayoutItem root;
            if (reply.arguments().size() >= 2)
                read(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), root);
            QVERIFY2(root.children.size() > 3, qPrintable(QString::number(root.children.size())));
        }
        // Every method and signal of both interfaces is exported (a type D-Bus cannot name drops
        // its member silently).
        const auto introspect = [&](const QString &objectPath) {
            const QDBusMessage reply = call(QDBusMessage::createMethodCall(
                service, objectPath, u"org.freedesktop.DBus.Introspectable"_s, u"Introspect"_s));
            return reply.arguments().value(0).toString();
        };
        const QString menuXml = introspect(menuPath);
        for (const char *member : { "GetLayout", "GetGroupProperties", "GetProperty", "\"Event\"", "EventGroup", "AboutToShow",
                 "AboutToShowGroup", "ItemsPropertiesUpdated", "LayoutUpdated", "ItemActivationRequested" })
            QVERIFY2(menuXml.contains(QLatin1String(member)), member);
        const QString itemXml = introspect(path);
        for (const char *member : { "Activate", "SecondaryActivate", "ContextMenu", "Scroll", "NewIcon", "NewToolTip",
                 "XAyatanaNewLabel", "IconPixmap", "ToolTip", "XAyatanaLabel" })
            QVERIFY2(itemXml.contains(QLatin1String(member)), member);
        const QStringList labels = menuLabels(service, menuPath);
        const QStringList head { Texts::showMainWindow, Texts::openDashboard, u"|"_s, Texts::outboundMode, u"|"_s,
            Texts::groupsHeading, u"Proxy"_s, u"|"_s, Texts::subscriptions };
        QCOMPARE(labels.mid(0, head.size()), head);
        QCOMPARE(labels.last(), Texts::quit);
        QVERIFY(labels.contains(Texts::systemProxy));

        // The next opening shows a change of Core.
        CoreStateInjector(*f.core).setMode(u"global"_s);
        const QStringList changed = menuLabels(service, menuPath);
        QCOMPARE(changed.mid(3, 4), (QStringList { Texts::outboundMode, u"|"_s, Texts::globalExit, u"|"_s }));
        QVERIFY(!changed.contains(u"Proxy"_s));

        // A click pops the menu drawn by Qt.
        QDBusMessage activate = QDBusMessage::createMethodCall(service, path, itemInterface, u"Activate"_s);
        activate.setArguments({ 10, 10 });
        call(activate);
        QTRY_VERIFY_WITH_TIMEOUT(f.item->poppedMenu() && f.item->poppedMenu()->isVisible(), 10000);
        QVERIFY(f.item->poppedMenu()->actions().size() > 20);
        f.item->poppedMenu()->close();

        // Hidden, the item gives its name up (which is how a host learns it is gone); shown again,
        // it registers again.
        f.item->setVisible(false);
        QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value(), 10000);
        const qsizetype registrations = registeredItems().size();
        f.item->setVisible(true);
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().size() > registrations, 10000);
    }

    // What the host draws from the exported menu does what the menu Qt draws does: a click on
    // any item a user can choose has its effect.
    // Made as the application makes it (rows and image on the event loop's first pass), the item
    // still answers a host that reads it the moment it is exported with its rows and its icon.
    void filledBeforeTheFirstRead()
    {
        if (!withWatcher())
            QSKIP("runs with the stand-in watcher");
        Fixture f(true);
        // Sent before this thread runs its event loop, as a host answering the registration would.
        static QDBusConnection host = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"early host"_s);
        const QString service = QDBusConnection::sessionBus().baseService();
        QDBusMessage layout = QDBusMessage::createMethodCall(service, StatusNotifierTray::menuPath, menuInterface, u"GetLayout"_s);
        layout.setArguments({ 0, -1, QStringList() });
        QDBusMessage icon = QDBusMessage::createMethodCall(
            service, StatusNotifierTray::itemPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        icon.setArguments({ itemInterface, u"IconPixmap"_s });
        QDBusPendingCallWatcher layoutReply(host.asyncCall(layout, 10000));
        QDBusPendingCallWatcher iconReply(host.asyncCall(icon, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(layoutReply.isFinished() && iconReply.isFinished(), 15000);

        LayoutItem root;
        QVERIFY2(layoutReply.reply().arguments().size() >= 2, qPrintable(layoutReply.error().message()));
        read(qvariant_cast<QDBusArgument>(layoutReply.reply().arguments().at(1)), root);
        QVERIFY2(root.children.size() > 3, qPrintable(QString::number(root.children.size())));
        QVERIFY2(!iconReply.reply().arguments().isEmpty(), qPrintable(iconReply.error().message()));
        const QList<Pixmap> icons = pixmaps(qvariant_cast<QDBusVariant>(iconReply.reply().arguments().first()).variant());
        QVERIFY(!icons.isEmpty());
        QCOMPARE(icons.front().argb.size(), qsizetype(icons.front().width) * icons.front().height * 4);
    }

    void everyExportedItemActs()
    {
        if (!withWatcher())
            QSKIP("runs with the stand-in watcher");
        const qsizetype before = registeredItems().size();
        Fixture f;
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().size() > before, 10000);
        const QString service = registeredItems().last().section(u'/', 0, 0);
        const QString path = u"/StatusNotifierItem"_s;
        const QString menuPath = qvariant_cast<QDBusObjectPath>(busProperty(service, path, itemInterface, u"Menu"_s)).path();
        QSignalSpy settings(&f.core->defaults(), &Defaults::changed);
        const auto effects = [&] {
            return f.actions.calls.size() + f.windowsShown + f.dashboardsShown + f.quits + f.clipboard.texts.size()
                + settings.size();
        };
        QList<std::pair<int, QString>> items;
        clickable(menuLayout(service, menuPath), QString(), items);
        QVERIFY2(items.size() > 20, qPrintable(QString::number(items.size())));
        QStringList idle;
        bool sawTestRow = false;
        for (const auto &[id, label] : items) {
            const qsizetype start = effects();
            QDBusMessage event = QDBusMessage::createMethodCall(service, menuPath, menuInterface, u"Event"_s);
            event.setArguments({ id, u"clicked"_s, QVariant::fromValue(QDBusVariant(0)), 0u });
            call(event);
            sawTestRow = sawTestRow || label.endsWith(Texts::testLatency);
            if (!QTest::qWaitFor([&] { return effects() > start; }, 2000))
                idle << label;
        }
        QVERIFY(sawTestRow);
        QVERIFY2(idle.isEmpty(), qPrintable(idle.join(u"\n"_s)));
        QVERIFY(f.actions.calls.contains(u"testGroup Proxy"_s));
    }

    // The application's commands behind the menu a host draws from the exported one, read once
    // as xfce4-panel reads it: the System Proxy item starts the core and turns the proxy on, and
    // the host is told the new toggle state alone, under the same id, without opening the menu
    // again; a second click turns it off. The Enhanced Mode item reaches the takeover.
    void systemProxyThroughTheExportedMenu()
    {
        if (!withWatcher())
            QSKIP("runs with the stand-in watcher");
        const qsizetype before = registeredItems().size();
        AppFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().size() > before, 10000);
        const QString service = registeredItems().last().section(u'/', 0, 0);
        const QString menuPath = StatusNotifierTray::menuPath;
        static QDBusConnection host = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"drawing host"_s);
        MenuSignals heard;
        QVERIFY(host.connect(service, menuPath, menuInterface, u"ItemsPropertiesUpdated"_s, &heard,
            SLOT(propertiesUpdated(QDBusMessage))));
        QVERIFY(host.connect(service, menuPath, menuInterface, u"LayoutUpdated"_s, &heard, SLOT(layoutUpdated())));

        const auto layout = [&] {
            QDBusMessage get = QDBusMessage::createMethodCall(service, menuPath, menuInterface, u"GetLayout"_s);
            get.setArguments({ 0, -1, QStringList() });
            const QDBusMessage reply = call(get);
            LayoutItem root;
            if (reply.arguments().size() >= 2)
                read(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), root);
            return root;
        };
        const LayoutItem first = layout();
        const LayoutItem *proxyItem = childLabelled(first, Localization::translate(Texts::systemProxy));
        const LayoutItem *enhancedItem = childLabelled(first, Localization::translate(Texts::enhancedMode));
        QVERIFY(proxyItem && enhancedItem);
        const int proxyId = proxyItem->id;
        const int enhancedId = enhancedItem->id;
        QVERIFY(proxyItem->properties.value(u"enabled"_s, true).toBool());
        QCOMPARE(proxyItem->properties.value(u"toggle-state"_s).toInt(), 0);
        const auto toggleState = [&](int id) {
            QDBusMessage get = QDBusMessage::createMethodCall(service, menuPath, menuInterface, u"GetGroupProperties"_s);
            get.setArguments({ QVariant::fromValue(QList<int> { id }), QStringList { u"toggle-state"_s } });
            const QDBusMessage reply = call(get);
            const QDBusArgument items = qvariant_cast<QDBusArgument>(reply.arguments().value(0));
            int state = -1;
            items.beginArray();
            while (!items.atEnd()) {
                int itemId = 0;
                QVariantMap properties;
                items.beginStructure();
                items >> itemId >> properties;
                items.endStructure();
                if (itemId == id)
                    state = properties.value(u"toggle-state"_s, -1).toInt();
            }
            items.endArray();
            return state;
        };
        const auto heardState = [&](int id) {
            for (qsizetype i = heard.updates.size() - 1; i >= 0; --i)
                if (heard.updates.at(i).contains(id) && heard.updates.at(i).value(id).contains(u"toggle-state"_s))
                    return heard.updates.at(i).value(id).value(u"toggle-state"_s).toInt();
            return -1;
        };
        const auto click = [&](int id) {
            QDBusMessage event = QDBusMessage::createMethodCall(service, menuPath, menuInterface, u"Event"_s);
            event.setArguments({ id, u"clicked"_s, QVariant::fromValue(QDBusVariant(0)), 0u });
            call(event);
        };

        click(proxyId);
        QTRY_VERIFY_WITH_TIMEOUT(f.core->takeover().systemProxyOn() && !f.core->takeover().workerRunning(), 30000);
        QVERIFY2(!f.core->lastActionError(), qPrintable(f.core->lastActionError().value_or(QString())));
        QCOMPARE(f.core->state(), Core::State::running());
        QTRY_COMPARE_WITH_TIMEOUT(heardState(proxyId), 1, 10000);
        QCOMPARE(toggleState(proxyId), 1);
        // Only what changed: the label stays the host's.
        for (const QMap<int, QVariantMap> &update : std::as_const(heard.updates))
            QVERIFY(!update.value(proxyId).contains(u"label"_s));
        // The same ids after the rebuilds the change caused.
        const LayoutItem now = layout();
        QCOMPARE(childLabelled(now, Localization::translate(Texts::systemProxy))->id, proxyId);
        QCOMPARE(childLabelled(now, Localization::translate(Texts::enhancedMode))->id, enhancedId);

        QTRY_VERIFY_WITH_TIMEOUT(f.core->takeoverOperations().canToggleTakeover(), 10000);
        click(proxyId);
        QTRY_VERIFY_WITH_TIMEOUT(!f.core->takeover().systemProxyOn() && !f.core->takeover().workerRunning(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(heardState(proxyId), 0, 10000);
        QCOMPARE(toggleState(proxyId), 0);

        // Enhanced mode needs the daemon, which this desktop lacks: the takeover says so.
        QTRY_VERIFY_WITH_TIMEOUT(f.core->takeoverOperations().canToggleTakeover(), 10000);
        f.core->setLastActionError(std::nullopt);
        click(enhancedId);
        QTRY_VERIFY_WITH_TIMEOUT(f.core->lastActionError() || f.core->takeover().pendingTakeover() || f.core->takeover().workerRunning(), 10000);
    }

    // The stand-in watcher under its own name is a panel that draws icons only (as Xfce's): the
    // speeds alone are no choice there, but the default (the icon, the speeds in the tooltip)
    // stays one in the menu the host draws and in the menu Qt draws, also once the icon alone
    // was chosen, so that choice can be undone.
    void iconOnlyHostKeepsTheDefault()
    {
        if (!withWatcher())
            QSKIP("runs with the stand-in watcher");
        const qsizetype before = registeredItems().size();
        Fixture f;
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().size() > before, 10000);
        QVERIFY(f.host.isAvailable());
        QVERIFY(!f.host.drawsLabels());
        const QString service = registeredItems().last().section(u'/', 0, 0);
        const QString path = u"/StatusNotifierItem"_s;
        const QString menuPath = qvariant_cast<QDBusObjectPath>(busProperty(service, path, itemInterface, u"Menu"_s)).path();
        DisplayedRates rates;
        rates.up.menuText = u"5 MB/s"_s;
        rates.down.menuText = u"12 KB/s"_s;
        CoreStateInjector(*f.core).setDisplayedRates(rates);
        QTRY_VERIFY_WITH_TIMEOUT(toolTipText(service, path).contains(u"5 MB/s"_s), 10000);

        const QString iconAndSpeed = Localization::translate(Texts::iconAndSpeed);
        const QString iconOnly = Localization::translate(Texts::iconOnly);
        const QString speedOnly = Localization::translate(Texts::speedOnly);
        // The display submenu as the host lists it: label → (id, enabled, checked).
        struct Choice {
            int id = 0;
            bool enabled = false;
            bool checked = false;
        };
        const auto exported = [&] {
            QMap<QString, Choice> choices;
            const LayoutItem root = menuLayout(service, menuPath);
            const LayoutItem *features = childLabelled(root, Localization::translate(Texts::features));
            const LayoutItem *display = features ? childLabelled(*features, Localization::translate(Texts::menuBarDisplay)) : nullptr;
            if (!display)
                return choices;
            for (const LayoutItem &child : display->children)
                choices.insert(child.label().section(u"  "_s, 0, 0),
                    { child.id, child.properties.value(u"enabled"_s, true).toBool(),
                        child.properties.value(u"toggle-state"_s).toInt() == 1 });
            return choices;
        };
        QMap<QString, Choice> choices = exported();
        QVERIFY2(choices.contains(iconAndSpeed), qPrintable(QStringList(choices.keys()).join(u", "_s)));
        QVERIFY(choices.value(iconAndSpeed).enabled);
        QVERIFY(choices.value(iconAndSpeed).checked);
        QVERIFY(choices.value(iconOnly).enabled);
        QVERIFY(!choices.value(speedOnly).enabled);

        const auto click = [&](int id) {
            QDBusMessage event = QDBusMessage::createMethodCall(service, menuPath, menuInterface, u"Event"_s);
            event.setArguments({ id, u"clicked"_s, QVariant::fromValue(QDBusVariant(0)), 0u });
            call(event);
        };
        click(choices.value(iconOnly).id);
        QTRY_COMPARE_WITH_TIMEOUT(f.core->defaults().string(MenuBarDisplayModes::storageKey), std::optional(u"iconOnly"_s), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!toolTipText(service, path).contains(u"5 MB/s"_s), 10000);
        choices = exported();
        QVERIFY(choices.value(iconOnly).checked);
        QVERIFY(choices.value(iconAndSpeed).enabled);
        QVERIFY(!choices.value(speedOnly).enabled);

        // The menu Qt draws on a click offers the same.
        QDBusMessage activate = QDBusMessage::createMethodCall(service, path, itemInterface, u"Activate"_s);
        activate.setArguments({ 10, 10 });
        call(activate);
        QTRY_VERIFY_WITH_TIMEOUT(f.item->poppedMenu() && f.item->poppedMenu()->isVisible(), 10000);
        const auto submenuOf = [](QMenu *menu, const QString &title) -> QMenu * {
            for (QAction *action : menu->actions())
                if (action->menu() && action->text().section(u"  "_s, 0, 0) == Localization::translate(title))
                    return action->menu();
            return nullptr;
        };
        QMenu *features = submenuOf(f.item->poppedMenu(), Texts::features);
        QVERIFY(features);
        QMenu *display = submenuOf(features, Texts::menuBarDisplay);
        QVERIFY(display);
        QMap<QString, QAction *> drawn;
        for (QAction *action : display->actions())
            drawn.insert(action->text().section(u"  "_s, 0, 0), action);
        QVERIFY(drawn.value(iconAndSpeed) && drawn.value(iconAndSpeed)->isEnabled());
        QVERIFY(drawn.value(iconOnly)->isChecked());
        QVERIFY(!drawn.value(speedOnly)->isEnabled());
        drawn.value(iconAndSpeed)->trigger();
        f.item->poppedMenu()->close();
        QTRY_COMPARE_WITH_TIMEOUT(f.core->defaults().string(MenuBarDisplayModes::storageKey), std::optional(u"iconAndSpeed"_s), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(toolTipText(service, path).contains(u"5 MB/s"_s), 10000);

        // The settings card agrees.
        MenuBarSettingsCard card(*f.defaults, &f.host);
        QVERIFY(!card.offersSpeeds());
        const auto *items = qobject_cast<QStandardItemModel *>(card.displayModePicker()->model());
        QVERIFY(items->item(card.displayModePicker()->findData(u"iconAndSpeed"_s))->isEnabled());
        QVERIFY(!items->item(card.displayModePicker()->findData(u"speedOnly"_s))->isEnabled());
    }

    // A panel that starts after the application (as at login) still gets the item, and the
    // item's host goes with the panel.
    void lateWatcherGetsTheItem()
    {
        if (withWatcher())
            QSKIP("runs without a watcher at first");
        Fixture f;
        QVERIFY(!f.host.isAvailable());
        QProcess watcher;
        watcher.setProgram(qEnvironmentVariable("PALVEX_SNI_WATCHER"));
        watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watcher.start();
        QVERIFY(watcher.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(f.host.isAvailable(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.canReadLine() || watcher.waitForReadyRead(100), 10000);
        QCOMPARE(watcher.readLine().trimmed(), QByteArray("watching"));
        QTRY_VERIFY_WITH_TIMEOUT(watcher.canReadLine() || watcher.waitForReadyRead(100), 10000);
        QVERIFY(watcher.readLine().startsWith("registered "));
        QCOMPARE(registeredItems().size(), 1);
        watcher.kill();
        watcher.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(!f.host.isAvailable(), 10000);
    }

    // Whether the host draws labels is known by the program that owns the watcher: the stand-in
    // under its own name draws icons only, under an indicator service's name it draws labels.
    // The tray and its settings card follow each watcher as it comes and goes.
    void labelsFollowTheHostProgram()
    {
        if (withWatcher())
            QSKIP("runs without a watcher at first");
        Fixture f;
        MenuBarSettingsCard card(*f.defaults, &f.host);
        TrayIcon &tray = f.item->tray();
        QVERIFY(!tray.showsLabel());
        QVERIFY(!card.offersSpeeds());
        QTemporaryDir programs;
        QVERIFY(programs.isValid());
        const QString labelHost = programs.filePath(u"indicator-application-service"_s);
        QVERIFY(QFile::link(qEnvironmentVariable("PALVEX_SNI_WATCHER"), labelHost));
        for (const QString &program : { qEnvironmentVariable("PALVEX_SNI_WATCHER"), labelHost }) {
            const bool labels = program == labelHost;
            QProcess watcher;
            watcher.setProgram(program);
            watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            watcher.start();
            QVERIFY(watcher.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(f.host.isAvailable(), 10000);
            QCOMPARE(f.host.drawsLabels(), labels);
            QCOMPARE(tray.showsLabel(), labels);
            QCOMPARE(card.offersSpeeds(), labels);
            watcher.kill();
            watcher.waitForFinished();
            QTRY_VERIFY_WITH_TIMEOUT(!f.host.isAvailable(), 10000);
            QVERIFY(!f.host.drawsLabels());
            QVERIFY(!tray.showsLabel());
            QVERIFY(!card.offersSpeeds());
        }
    }

    // Without a taskbar entry the main window is a tool window (the X11 window type a taskbar
    // leaves out), and a normal one again with it; it stays on screen throughout.
    void taskbarEntryGoesAndComesBack()
    {
        if (withWatcher())
            QSKIP("runs once");
        if (QStandardPaths::findExecutable(u"xprop"_s).isEmpty())
            QSKIP("needs xprop");
        const auto windowType = [](QWidget &window) {
            QProcess xprop;
            xprop.start(u"xprop"_s, { u"-id"_s, QString::number(window.winId()), u"_NET_WM_WINDOW_TYPE"_s });
            xprop.waitForFinished(10000);
            // "…(ATOM) = A, B": the window manager takes the first type it knows, A.
            return QString::fromUtf8(xprop.readAllStandardOutput()).section(u"= "_s, 1).section(u", "_s, 0, 0).trimmed();
        };
        WidgetActivationPolicy policy;
        QMainWindow window;
        window.setWindowTitle(u"Palvex"_s);
        window.resize(400, 300);
        policy.adopt(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(windowType(window) == u"_NET_WM_WINDOW_TYPE_NORMAL"_s, qPrintable(windowType(window)));

        policy.set(ActivationPolicy::Kind::accessory);
        QCOMPARE(window.windowType(), Qt::Tool);
        QVERIFY(window.isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY2(windowType(window) == u"_NET_WM_WINDOW_TYPE_UTILITY"_s, qPrintable(windowType(window)));

        policy.set(ActivationPolicy::Kind::regular);
        QCOMPARE(window.windowType(), Qt::Window);
        QVERIFY(window.isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY2(windowType(window) == u"_NET_WM_WINDOW_TYPE_NORMAL"_s, qPrintable(windowType(window)));

        // A window made while the entry is hidden starts as a tool window.
        policy.set(ActivationPolicy::Kind::accessory);
        QMainWindow later;
        policy.adopt(&later);
        QCOMPARE(later.windowType(), Qt::Tool);
    }

    // Without a tray the entry opens the window, unless the window is open already (the
    // application shows it before it asks for the tray host).
    void withoutTrayTheWindowOpens_data()
    {
        QTest::addColumn<bool>("windowShown");
        QTest::addColumn<int>("opened");
        QTest::newRow("window not yet shown") << false << 1;
        QTest::newRow("window shown first") << true << 0;
    }

    void withoutTrayTheWindowOpens()
    {
        if (withWatcher())
            QSKIP("runs without a watcher");
        QFETCH(bool, windowShown);
        QFETCH(int, opened);
        Fixture f(false, windowShown);
        QVERIFY(!f.host.isAvailable());
        QCOMPARE(f.windowsShown, opened);
        // Nothing else happens: no crash on changes.
        CoreStateInjector(*f.core).setMode(u"direct"_s);
        QTest::qWait(50);
        QCOMPARE(f.windowsShown, opened);
    }

    // The watch asks the bus nothing until started; started with a watcher there, it announces
    // the host as any host that comes (the application's window is built before that).
    void startAnnouncesTheHost()
    {
        if (!withWatcher())
            QSKIP("needs the watcher");
        StatusNotifierWatch host;
        QSignalSpy available(&host, &TrayHostWatch::availabilityChanged);
        QVERIFY(!host.isAvailable());
        host.start();
        QVERIFY(host.isAvailable());
        QCOMPARE(available.count(), 1);
        QCOMPARE(available.first().first().toBool(), true);
        host.start();
        QCOMPARE(available.count(), 1);
    }

private:
    QProcess m_watcher;
};

QTEST_MAIN(TrayHostTest)
#include "trayhost.moc"

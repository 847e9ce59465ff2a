// The tray menu as a host that draws it itself reads it: item properties, the tree and its ids,
// clicks reaching the same QAction the Qt-drawn menu runs, opening and closing reaching the menu,
// changes announced once per turn of the event loop (the layout when items come or go, else the
// changed properties alone), and ids that survive a rebuild. The bus itself is exercised by
// tst_trayhost; here the interface's methods are called directly.
#include "ui/menubar/DBusMenuExporter.h"

#include <QAction>
#include <QActionGroup>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct Menu {
    QMenu root;
    QMenu *submenu = nullptr;
    QAction *plain = nullptr;
    QAction *disabled = nullptr;
    QAction *check = nullptr;
    QAction *radio = nullptr;
    QAction *separator = nullptr;
    QAction *submenuItem = nullptr;
    int plainTriggered = 0;

    Menu()
    {
        plain = root.addAction(u"显示主窗口"_s);
        QObject::connect(plain, &QAction::triggered, [this] { ++plainTriggered; });
        disabled = root.addAction(u"A & B_c&&d"_s);
        disabled->setEnabled(false);
        separator = root.addSeparator();
        check = root.addAction(u"系统代理"_s);
        check->setCheckable(true);
        check->setChecked(true);
        submenu = root.addMenu(u"出站模式"_s);
        submenuItem = submenu->menuAction();
        auto *group = new QActionGroup(submenu);
        radio = submenu->addAction(u"规则判定"_s);
        radio->setCheckable(true);
        group->addAction(radio);
        submenu->addAction(u"全局代理"_s)->setCheckable(true);
    }
};

const DBusMenuLayoutItem *childLabelled(const DBusMenuLayoutItem &item, const QString &label)
{
    for (const DBusMenuLayoutItem &child : item.children)
        if (child.properties.value(u"label"_s).toString() == label)
            return &child;
    return nullptr;
}

} // namespace

class DBusMenuExporterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void itemProperties()
    {
        Menu m;
        const QVariantMap plain = DBusMenuExporter::properties(m.plain);
        QCOMPARE(plain, (QVariantMap { { u"label"_s, u"显示主窗口"_s } }));
        // Qt's mnemonic marker becomes the bus's "_", a literal "_" is doubled, "&&" is "&".
        const QVariantMap disabled = DBusMenuExporter::properties(m.disabled);
        QCOMPARE(disabled.value(u"label"_s).toString(), u"A _ B__c&d"_s);
        QCOMPARE(disabled.value(u"enabled"_s), QVariant(false));
        QCOMPARE(DBusMenuExporter::properties(m.separator), (QVariantMap { { u"type"_s, u"separator"_s } }));
        const QVariantMap check = DBusMenuExporter::properties(m.check);
        QCOMPARE(check.value(u"toggle-type"_s).toString(), u"checkmark"_s);
        QCOMPARE(check.value(u"toggle-state"_s), QVariant(1));
        QCOMPARE(DBusMenuExporter::properties(m.radio).value(u"toggle-type"_s).toString(), u"radio"_s);
        QCOMPARE(DBusMenuExporter::properties(m.radio).value(u"toggle-state"_s), QVariant(0));
        QCOMPARE(DBusMenuExporter::properties(m.submenuItem).value(u"children-display"_s).toString(), u"submenu"_s);
        m.plain->setVisible(false);
        QCOMPARE(DBusMenuExporter::properties(m.plain).value(u"visible"_s), QVariant(false));
    }

    void layoutTreeAndIds()
    {
        Menu m;
        DBusMenuExporter exporter;
        exporter.setMenu(&m.root);
        DBusMenuLayoutItem root;
        const uint revision = exporter.GetLayout(0, -1, {}, root);
        QCOMPARE(revision, exporter.revision());
        QCOMPARE(root.id, 0);
        QCOMPARE(root.children.size(), 5);
        const DBusMenuLayoutItem *modes = childLabelled(root, u"出站模式"_s);
        QVERIFY(modes);
        QCOMPARE(modes->children.size(), 2);
        // Ids are stable while the actions live, and the submenu can be asked for alone.
        DBusMenuLayoutItem again;
        exporter.GetLayout(0, -1, {}, again);
        QCOMPARE(childLabelled(again, u"出站模式"_s)->id, modes->id);
        DBusMenuLayoutItem sub;
        exporter.GetLayout(modes->id, -1, {}, sub);
        QCOMPARE(sub.children.size(), 2);
        QCOMPARE(sub.children.first().id, modes->children.first().id);
        // A depth of one lists the children without theirs; named properties only.
        DBusMenuLayoutItem shallow;
        exporter.GetLayout(0, 1, { u"label"_s }, shallow);
        QVERIFY(childLabelled(shallow, u"出站模式"_s)->children.isEmpty());
        QCOMPARE(childLabelled(shallow, u"系统代理"_s)->properties.keys(), QStringList { u"label"_s });
        // Group properties, and an item that is gone reads as nothing.
        const int checkId = childLabelled(root, u"系统代理"_s)->id;
        const DBusMenuItemList group = exporter.GetGroupProperties({ checkId, 9999 }, { u"toggle-state"_s });
        QCOMPARE(group.size(), 1);
        QCOMPARE(group.first().properties.value(u"toggle-state"_s), QVariant(1));
        QCOMPARE(exporter.GetProperty(checkId, u"label"_s).variant().toString(), u"系统代理"_s);
        delete m.check;
        QVERIFY(exporter.GetGroupProperties({ checkId }, {}).isEmpty());
    }

    // What the layout is on the bus: the signature hosts expect, children as nested variants.
    void layoutSignature()
    {
        Menu m;
        DBusMenuExporter exporter;
        exporter.setMenu(&m.root);
        DBusMenuLayoutItem root;
        exporter.GetLayout(0, -1, {}, root);
        QDBusArgument out;
        out << root;
        QCOMPARE(out.currentSignature(), u"(ia{sv}av)"_s);
    }

    void clicksTriggerTheSameAction()
    {
        Menu m;
        DBusMenuExporter exporter;
        exporter.setMenu(&m.root);
        DBusMenuLayoutItem root;
        exporter.GetLayout(0, -1, {}, root);
        const int plainId = childLabelled(root, u"显示主窗口"_s)->id;
        const int disabledId = root.children.at(1).id;
        exporter.Event(plainId, u"clicked"_s, QDBusVariant(0), 0);
        QCOMPARE(m.plainTriggered, 0); // after the reply
        QTRY_COMPARE(m.plainTriggered, 1);
        QSignalSpy disabledSpy(m.disabled, &QAction::triggered);
        const QList<int> errors = exporter.EventGroup({ { disabledId, u"clicked"_s, QDBusVariant(0), 0 }, { 4242, u"clicked"_s, QDBusVariant(0), 0 } });
        QCOMPARE(errors, QList<int> { 4242 });
        QTest::qWait(10);
        QCOMPARE(disabledSpy.size(), 0);
        // An action deleted before the queued click runs is skipped.
        exporter.Event(plainId, u"clicked"_s, QDBusVariant(0), 0);
        delete m.plain;
        QTest::qWait(10);
    }

    void openingAndClosingReachTheMenu()
    {
        Menu m;
        DBusMenuExporter exporter;
        exporter.setMenu(&m.root);
        QSignalSpy shown(&m.root, &QMenu::aboutToShow);
        QSignalSpy hidden(&m.root, &QMenu::aboutToHide);
        // Nothing changed on AboutToShow: no update needed.
        QVERIFY(!exporter.AboutToShow(0));
        QCOMPARE(shown.size(), 1);
        // The host's "opened" after AboutToShow does not fill the menu twice; "closed" once.
        exporter.Event(0, u"opened"_s, QDBusVariant(0), 0);
        QCOMPARE(shown.size(), 1);
        exporter.Event(0, u"closed"_s, QDBusVariant(0), 0);
        exporter.Event(0, u"closed"_s, QDBusVariant(0), 0);
        QCOMPARE(hidden.size(), 1);
        // A host that only sends "opened" still gets the menu filled.
        exporter.Event(0, u"opened"_s, QDBusVariant(0), 0);
        QCOMPARE(shown.size(), 2);
        // A menu rebuilt on opening asks the host to read it again.
        connect(&m.root, &QMenu::aboutToShow, &m.root, [&m] { m.root.addAction(u"new"_s); });
        QVERIFY(exporter.AboutToShow(0));
        QList<int> errors;
        const QList<int> updates = exporter.AboutToShowGroup({ 0, 777 }, errors);
        QCOMPARE(updates, QList<int> { 0 });
        QCOMPARE(errors, QList<int> { 777 });
    }

    void changesAnnouncedOncePerTurn()
    {
        Menu m;
        DBusMenuExporter exporter;
        exporter.setMenu(&m.root);
        DBusMenuLayoutItem root;
        exporter.GetLayout(0, -1, {}, root); // follows the submenu too
        QSignalSpy updated(&exporter, &DBusMenuExporter::LayoutUpdated);
        QCoreApplication::processEvents(); // the setMenu was told as the layout was read
        updated.clear();
        const uint before = exporter.revision();
        m.root.addAction(u"a"_s);
        m.check->setText(u"b"_s);
        m.submenu->addAction(u"c"_s);
        QTRY_COMPARE(updated.size(), 1);
        QVERIFY(exporter.revision() > before);
        QTest::qWait(10);
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.first().at(0).toUInt(), exporter.revision());
    }

    // A change of state only: one ItemsPropertiesUpdated per turn with the properties that
    // changed, the return of a default sent as its value, and no new layout.
    void propertiesAnnouncedAlone()
    {
        Menu m;
        DBusMenuExporter exporter;
        exporter.setMenu(&m.root);
        DBusMenuLayoutItem root;
        exporter.GetLayout(0, -1, {}, root);
        const int checkId = childLabelled(root, u"系统代理"_s)->id;
        const int disabledId = root.children.at(1).id;
        const int radioId = childLabelled(root, u"出站模式"_s)->children.first().id;
        QSignalSpy layouts(&exporter, &DBusMenuExporter::LayoutUpdated);
        QSignalSpy properties(&exporter, &DBusMenuExporter::ItemsPropertiesUpdated);
        QCoreApplication::processEvents();
        layouts.clear();
        const uint revision = exporter.revision();

        m.check->setChecked(false);
        m.check->setChecked(true);
        m.check->setChecked(false);
        m.disabled->setEnabled(true);
        m.radio->setChecked(true);
        QTRY_COMPARE(properties.size(), 1);
        QTest::qWait(10);
        QCOMPARE(properties.size(), 1);
        QCOMPARE(layouts.size(), 0);
        QCOMPARE(exporter.revision(), revision);
        QMap<int, QVariantMap> sent;
        for (const DBusMenuItem &item : qvariant_cast<DBusMenuItemList>(properties.first().at(0)))
            sent.insert(item.id, item.properties);
        QCOMPARE(sent.keys(), (QList<int> { disabledId, checkId, radioId }));
        QCOMPARE(sent.value(checkId), (QVariantMap { { u"toggle-state"_s, 0 } }));
        QCOMPARE(sent.value(disabledId), (QVariantMap { { u"enabled"_s, true } }));
        QCOMPARE(sent.value(radioId), (QVariantMap { { u"toggle-state"_s, 1 } }));
        QVERIFY(qvariant_cast<DBusMenuItemKeysList>(properties.first().at(1)).isEmpty());

        // Nothing changed: nothing sent.
        m.check->setChecked(true);
        m.check->setChecked(false);
        QTest::qWait(10);
        QCOMPARE(properties.size(), 1);
    }

    // A menu rebuilt from scratch (as the tray's is on every change of Core) keeps its ids, the
    // host hears only what differs, and a click sent for an item drawn before the rebuild reaches
    // the item in its place.
    void idsSurviveARebuild()
    {
        QMenu menu;
        int builds = 0;
        QList<int> triggered; // the build whose item ran
        const auto build = [&](bool checked, const QString &detail) {
            ++builds;
            const QList<QAction *> old = menu.actions();
            for (QAction *action : old) {
                menu.removeAction(action);
                if (QMenu *submenu = action->menu())
                    submenu->deleteLater();
                action->deleteLater();
            }
            menu.addAction(u"显示主窗口"_s);
            menu.addSeparator();
            auto *submenu = new QMenu(u"Proxy  "_s + detail, &menu);
            submenu->addAction(u"HK"_s);
            submenu->addAction(u"JP"_s);
            menu.addMenu(submenu);
            menu.addSeparator();
            QAction *proxy = menu.addAction(u"系统代理"_s);
            proxy->setCheckable(true);
            proxy->setChecked(checked);
            QObject::connect(proxy, &QAction::triggered, [&triggered, n = builds] { triggered << n; });
        };
        build(false, u"HK"_s);
        DBusMenuExporter exporter;
        exporter.setMenu(&menu);
        DBusMenuLayoutItem before;
        exporter.GetLayout(0, -1, {}, before);
        QSignalSpy layouts(&exporter, &DBusMenuExporter::LayoutUpdated);
        QSignalSpy properties(&exporter, &DBusMenuExporter::ItemsPropertiesUpdated);
        QCoreApplication::processEvents();
        layouts.clear();

        const int proxyId = childLabelled(before, u"系统代理"_s)->id;
        exporter.Event(proxyId, u"clicked"_s, QDBusVariant(0), 0);
        build(true, u"JP"_s);
        QTRY_COMPARE(triggered, QList<int> { 2 }); // the new item's handler
        // The rebuild, told before the click ran; then the click's own toggle.
        QTRY_COMPARE(properties.size(), 2);
        QTest::qWait(10);
        QCOMPARE(properties.size(), 2);
        const DBusMenuItemList toggled = qvariant_cast<DBusMenuItemList>(properties.at(1).at(0));
        QCOMPARE(toggled.size(), 1);
        QCOMPARE(toggled.first().properties, (QVariantMap { { u"toggle-state"_s, 0 } }));
        QCOMPARE(layouts.size(), 0);
        DBusMenuLayoutItem after;
        exporter.GetLayout(0, -1, {}, after);
        QCOMPARE(after.children.size(), before.children.size());
        for (qsizetype i = 0; i < before.children.size(); ++i) {
            QCOMPARE(after.children.at(i).id, before.children.at(i).id);
            for (qsizetype j = 0; j < before.children.at(i).children.size(); ++j)
                QCOMPARE(after.children.at(i).children.at(j).id, before.children.at(i).children.at(j).id);
        }
        QMap<int, QVariantMap> sent;
        for (const DBusMenuItem &item : qvariant_cast<DBusMenuItemList>(properties.first().at(0)))
            sent.insert(item.id, item.properties);
        const int proxyGroupId = after.children.at(2).id;
        QCOMPARE(sent.keys(), (QList<int> { proxyGroupId, proxyId }));
        QCOMPARE(sent.value(proxyId), (QVariantMap { { u"toggle-state"_s, 1 } }));
        QCOMPARE(sent.value(proxyGroupId), (QVariantMap { { u"label"_s, u"Proxy  JP"_s } }));

        // An item that goes is a new layout; one with its title again gets its id back.
        menu.removeAction(menu.actions().constLast());
        QTRY_COMPARE(layouts.size(), 1);
        menu.addAction(u"系统代理"_s);
        QTRY_COMPARE(layouts.size(), 2);
        DBusMenuLayoutItem again;
        exporter.GetLayout(0, -1, {}, again);
        QCOMPARE(childLabelled(again, u"系统代理"_s)->id, proxyId);
    }

    // An item whose title is data (a program, a profile, a group) may be named like a command:
    // it is another kind of item, so it has an id of its own, and a click the host sends for it
    // after a rebuild that dropped it reaches nothing, never the command.
    void itemsOfAnotherKindKeepTheirOwnIds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("dataFirst");
        QTest::newRow("a program named Quit, above it") << u"process"_s << u"退出"_s << true;
        QTest::newRow("a profile named Reload, below it") << u"profile"_s << u"重载配置"_s << false;
        QTest::newRow("a group named like a command, with a detail") << u"group"_s << u"退出  HK"_s << true;
    }

    void itemsOfAnotherKindKeepTheirOwnIds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(bool, dataFirst);
        const QString commandTitle = title.section(u"  "_s, 0, 0);
        QMenu menu;
        int commandRuns = 0;
        int dataRuns = 0;
        const auto build = [&](bool withData) {
            const QList<QAction *> old = menu.actions();
            for (QAction *action : old) {
                menu.removeAction(action);
                action->deleteLater();
            }
            const auto addData = [&] {
                if (!withData)
                    return;
                QAction *data = menu.addAction(title);
                DBusMenuExporter::setItemKind(data, kind);
                QObject::connect(data, &QAction::triggered, [&dataRuns] { ++dataRuns; });
            };
            if (dataFirst)
                addData();
            menu.addAction(u"显示主窗口"_s);
            QObject::connect(menu.addAction(commandTitle), &QAction::triggered, [&commandRuns] { ++commandRuns; });
            if (!dataFirst)
                addData();
        };
        build(true);
        DBusMenuExporter exporter;
        exporter.setMenu(&menu);
        DBusMenuLayoutItem before;
        exporter.GetLayout(0, -1, {}, before);
        QCOMPARE(before.children.size(), 3);
        const int dataId = before.children.at(dataFirst ? 0 : 2).id;
        const int commandId = before.children.at(dataFirst ? 2 : 1).id;
        QVERIFY(dataId != commandId);

        // The host clicks the row it drew; the menu is rebuilt without it before the click runs.
        exporter.Event(dataId, u"clicked"_s, QDBusVariant(0), 0);
        build(false);
        QTest::qWait(20);
        QCOMPARE(commandRuns, 0);
        QCOMPARE(dataRuns, 0);
        DBusMenuLayoutItem after;
        exporter.GetLayout(0, -1, {}, after);
        QCOMPARE(after.children.size(), 2);
        QCOMPARE(after.children.at(1).id, commandId); // the command kept its id
        QVERIFY(exporter.GetGroupProperties({ dataId }, {}).isEmpty());

        // With the row back, each id still reaches its own item.
        build(true);
        exporter.Event(commandId, u"clicked"_s, QDBusVariant(0), 0);
        QTRY_COMPARE(commandRuns, 1);
        exporter.Event(dataId, u"clicked"_s, QDBusVariant(0), 0);
        QTRY_COMPARE(dataRuns, 1);
        QCOMPARE(commandRuns, 1);
    }
};

PALVEX_TEST_MAIN(DBusMenuExporterTest)
#include "tst_dbusmenuexporter.moc"

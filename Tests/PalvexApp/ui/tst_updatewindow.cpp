// The "软件更新" window, offscreen: each phase's title, subtitle and buttons, the buttons' answers,
// and the window coming and going with the driver.
#include "ui/shell/UpdateWindow.h"

#include "shell/Updater.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QApplication>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Test double for UpdateAvailability: it keeps the last version the driver passes in and ignores
// the ready flag.
struct Availability final : UpdateAvailability {
    void setAvailableVersion(std::optional<QString> v) override { version = std::move(v); }
    void setAvailableReady(bool) override { }
    std::optional<QString> version;
};

// Current version, host and download page that the views render from; the expected subtitles "当前版本
// 1.4.2", "正在连接 palvex.dev" and "Palvex 1.4.2 是目前的最新版本" come from these values.
const UpdateWindowTexts::Context context { u"1.4.2"_s, u"palvex.dev"_s, u"https://palvex.dev/download"_s };

// Feed item for 1.5.0 with the given byte length; the "found" row passes 12,300,000 and expects
// "下载 12 MB", while "found, no size" passes 0 and expects the subtitle to end after the current
// version.
UpdateFeedItem item(quint64 length)
{
    UpdateFeedItem i;
    i.shortVersion = u"1.5.0"_s;
    i.description = u"<p>Fixes</p>"_s;
    i.length = length;
    return i;
}

// Drives a driver into the named phase.
void enter(UpdateDriver &d, const QString &phase, QList<UpdateChoice> *choices = nullptr, int *acks = nullptr)
{
    // Each call makes a fresh reply that appends the chosen UpdateChoice to choices when a list
    // was given, so phases() can pass nothing; UpdateChoice::dismiss is what windowComesAndGoes
    // expects after the user closes the window.
    const auto reply = [choices] {
        return UpdateReply<UpdateChoice>([choices](UpdateChoice c) { if (choices) choices->append(c); }, UpdateChoice::dismiss);
    };
    // Counts each signal into *acks when given; windowComesAndGoes uses the count to show that
    // ending the session answers nothing.
    const auto ack = [acks] { return UpdateSignal([acks](bool) { if (acks) ++*acks; }, true); };
    // Phase strings match the data rows' names exactly; an unmatched string leaves the driver in
    // its starting state.
    if (phase == u"checking")
        d.userCheckStarted([] {});
    else if (phase == u"found")
        d.updateFound(item(12'300'000), UpdateSessionState { true, UpdateStage::notDownloaded }, reply());
    else if (phase == u"found, no size")
        d.updateFound(item(0), UpdateSessionState { true, UpdateStage::notDownloaded }, reply());
    else if (phase == u"downloading") {
        // Reaching the downloading phase takes three calls: 1000 of 4000 bytes is a quarter, which
        // phases() expects to read "25%".
        d.downloadStarted([] {});
        d.downloadLengthKnown(4000);
        d.downloadReceived(1000);
    } else if (phase == u"extracting")
        d.extractionStarted();
    else if (phase == u"ready")
        d.readyToInstall(reply());
    else if (phase == u"installing")
        d.installing(false, {});
    else if (phase == u"up to date")
        d.noUpdateFound(u"none"_s, ack());
    else if (phase == u"installed")
        d.installed(true, ack());
    else if (phase == u"failed")
        d.updaterFailed(u"更新文件校验失败"_s, ack());
}

} // namespace

// Each slot builds its own driver and view, so no state carries from one test to the next.
class UpdateWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One row per phase: the expected title, subtitle and button labels in left-to-right order,
    // where an empty list means the phase shows no buttons.
    void phases_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("checking") << u"checking"_s << u"正在检查更新…"_s << u"正在连接 palvex.dev"_s << QStringList { u"取消"_s };
        QTest::newRow("found") << u"found"_s << u"Palvex 1.5.0 可用"_s << u"当前版本 1.4.2 · 下载 12 MB"_s
                               << QStringList { u"稍后"_s, u"下载并安装"_s };
        QTest::newRow("found, no size") << u"found, no size"_s << u"Palvex 1.5.0 可用"_s << u"当前版本 1.4.2"_s
                                        << QStringList { u"稍后"_s, u"下载并安装"_s };
        QTest::newRow("downloading") << u"downloading"_s << u"正在下载更新…"_s
                                     << u"可以继续使用 Palvex，完成后会提示你安装"_s << QStringList { u"取消"_s };
        QTest::newRow("extracting") << u"extracting"_s << u"正在准备安装…"_s
                                    << u"可以继续使用 Palvex，完成后会提示你安装"_s << QStringList {};
        QTest::newRow("ready") << u"ready"_s << u"更新已准备好"_s << u"安装时 Palvex 会退出并自动重新打开，代理会短暂断开"_s
                               << QStringList { u"稍后"_s, u"安装并重新打开"_s };
        QTest::newRow("installing") << u"installing"_s << u"正在安装…"_s << u"Palvex 会在安装后重新打开"_s << QStringList {};
        QTest::newRow("up to date") << u"up to date"_s << u"已是最新版本"_s << u"Palvex 1.4.2 是目前的最新版本"_s
                                    << QStringList { u"完成"_s };
        QTest::newRow("installed") << u"installed"_s << u"更新完成"_s << u"现在运行的是 Palvex 1.4.2"_s
                                   << QStringList { u"完成"_s };
        QTest::newRow("failed") << u"failed"_s << u"无法完成更新"_s << u"更新文件校验失败"_s
                                << QStringList { u"关闭"_s, u"前往下载页"_s };
    }
    // The view is built after the driver has already entered the phase, so it must render the
    // driver's current state at construction rather than waiting for a later change.
    void phases()
    {
        QFETCH(QString, phase);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QStringList, buttons);
        Availability availability;
        UpdateDriver driver(availability);
        enter(driver, phase);
        UpdateView view(driver, context);
        QCOMPARE(view.titleText(), title);
        QCOMPARE(view.subtitleText(), subtitle);
        QCOMPARE(view.buttonLabels(), buttons);
        // Every phase keeps the same fixed width of 460.
        QCOMPARE(view.width(), 460);
        if (phase == u"downloading") {
            const QLabel *pct = view.findChild<QLabel *>(u"updatePercent"_s);
            QVERIFY(pct);
            QCOMPARE(pct->text(), u"25%"_s);
        }
        // The skip button exists in both "found" rows and in no other phase.
        QCOMPARE(view.findChild<QAbstractButton *>(u"updateSkip"_s) != nullptr, phase.startsWith(u"found"));
    }

    // The window shows the application's own icon, and sizes as every page writes them.
    void iconAndSize()
    {
        // A solid red 64×64 icon makes it easy to check that the window draws the application
        // icon: the centre pixel (32,32) must come out red.
        QPixmap red(64, 64);
        red.fill(Qt::red);
        const QIcon before = QApplication::windowIcon();
        QApplication::setWindowIcon(QIcon(red));
        Availability availability;
        UpdateDriver driver(availability);
        enter(driver, u"found"_s);
        UpdateView view(driver, context);
        const QLabel *icon = view.findChild<QLabel *>(u"updateIcon"_s);
        QVERIFY(icon);
        QCOMPARE(icon->pixmap().toImage().pixelColor(32, 32), QColor(Qt::red));
        // The previous application icon is put back so later tests see the usual one.
        QApplication::setWindowIcon(before);
        // byteCount divides by 1024 steps: 201 / 1024 ≈ 0.196 gives "0.2 KB", and 4,000,000 /
        // 1,048,576 ≈ 3.81 gives "3.8 MB".
        QCOMPARE(UpdateDriver::byteCount(201), u"0.2 KB"_s);
        QCOMPARE(UpdateDriver::byteCount(4'000'000), u"3.8 MB"_s);
    }

    void percentCutsDown()
    {
        // Percent truncates instead of rounding: 0.999 gives "99%", and only a full 1.0 reaches
        // "100%".
        QCOMPARE(UpdateWindowTexts::percent(0.999), u"99%"_s);
        QCOMPARE(UpdateWindowTexts::percent(1.0), u"100%"_s);
    }

    void buttonsAnswerTheEngine()
    {
        // Declared before the driver, so it is destroyed after it, because locals are destroyed in
        // reverse order; the reply holds a pointer to this list until the driver goes.
        QList<UpdateChoice> choices; // outlives the driver's pending reply
        Availability availability;
        UpdateDriver driver(availability);
        enter(driver, u"found"_s, &choices);
        UpdateView view(driver, context);
        QAbstractButton *install = nullptr;
        // Several buttons share the object name "updateButton", so the install button is picked by
        // its label.
        for (QAbstractButton *b : view.findChildren<QAbstractButton *>(u"updateButton"_s))
            if (b->text() == u"下载并安装")
                install = b;
        QVERIFY(install);
        QTest::mouseClick(install, Qt::LeftButton);
        // One click gives exactly one answer, install, to the pending reply.
        QCOMPARE(choices, QList<UpdateChoice> { UpdateChoice::install });
    }

    void windowComesAndGoes()
    {
        QList<UpdateChoice> choices; // outlive the driver's pending replies
        int acks = 0;
        Availability availability;
        UpdateDriver driver(availability);
        // The host is built before the driver enters a phase, so the phase change itself must
        // create the window.
        UpdateWindowHostImpl host(driver, context);
        enter(driver, u"found"_s, &choices);
        QVERIFY(host.exists());
        QCOMPARE(host.window()->windowTitle(), u"软件更新"_s);
        // It opens in the middle of the screen.
        const QRect screen = host.window()->screen()->availableGeometry();
        const QPoint centre = host.window()->geometry().center();
        // Up to 4 pixels of combined x and y offset are allowed for rounding when the window is
        // centred; the message prints both centres if the check fails.
        QVERIFY2((centre - screen.center()).manhattanLength() <= 4,
                 qPrintable(u"%1,%2 on %3,%4"_s.arg(centre.x()).arg(centre.y()).arg(screen.center().x()).arg(screen.center().y())));
        // Closed by the user: the offer is dismissed.
        host.window()->close();
        // The user's close destroys the window at once and answers the pending offer with dismiss.
        QVERIFY(!host.exists());
        QCOMPARE(choices, QList<UpdateChoice> { UpdateChoice::dismiss });
        // Closed by the driver (the session ended): nothing is answered on the way.
        enter(driver, u"failed"_s, nullptr, &acks);
        // A new phase after the close makes the host build the window again.
        QVERIFY(host.exists());
        // When the session ends, the window is closed without calling the pending acknowledgement,
        // so acks stays 0.
        driver.sessionFinished();
        QVERIFY(!host.exists());
        QCOMPARE(acks, 0);
    }

    void checkCommand()
    {
        // Default options carry no feed, so the updater has nothing to check with and the action
        // starts disabled.
        Updater::Options none;
        Updater updater(none);
        QObject owner;
        QAction *action = UpdateCommands::checkForUpdates(updater, &owner);
        QCOMPARE(action->text(), u"检查更新…"_s);
        QVERIFY(!action->isEnabled()); // no engine: nothing to check with
    }
};

PALVEX_TEST_MAIN(UpdateWindowTest)
#include "tst_updatewindow.moc"

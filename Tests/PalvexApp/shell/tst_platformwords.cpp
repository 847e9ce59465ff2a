// Words of another desktop system in shown texts, mapped to their Linux counterparts.
#include "shell/PlatformWords.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Each row of maps_data runs maps once, and the row passes only when apply turns the text column
// into exactly the expected column.
class TestPlatformWords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void maps_data()
    {
        // QFETCH in maps names these same two columns, so every row must stream its values in this
        // order: input first, expected output second.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Chinese texts
        QTest::newRow("zh ⌘") << u"设置  ⌘,"_s << u"设置  Ctrl+,"_s;
        QTest::newRow("zh ⌘ letter") << u"最小化 ⌘M"_s << u"最小化 Ctrl+M"_s;
        QTest::newRow("zh ⌥ ⇧") << u"切换 ⌥⇧P"_s << u"切换 Alt+Shift+P"_s;
        // The Chinese rows expect a replaced phrase to take in the spaces around it ("在 Finder 中"
        // becomes "在文件管理器中"), while the English rows keep their spaces.
        QTest::newRow("zh Finder") << u"在 Finder 中显示"_s << u"在文件管理器中显示"_s;
        QTest::newRow("zh macOS") << u"需要 macOS 授权"_s << u"需要系统授权"_s;
        QTest::newRow("zh Mac") << u"这台 Mac 没有网络"_s << u"这台系统没有网络"_s;
        // "Machine" begins with "Mac" but must stay as it is, so the mapping has to match whole
        // words and not plain substrings.
        QTest::newRow("zh Mac is a whole word") << u"Machine 名称"_s << u"Machine 名称"_s;
        // Everything after the first "›" of the settings path collapses into one entry; the next
        // row expects the same for the "→" form inside corner quotes.
        QTest::newRow("zh settings path") << u"打开系统设置 › 通用 › 登录项与扩展"_s << u"打开系统设置 › 自动启动"_s;
        QTest::newRow("zh settings path with arrow") << u"前往系统设置的「通用 → 登录项与扩展」允许 Palvex"_s
                                                    << u"前往系统设置的「自动启动」允许 Palvex"_s;
        QTest::newRow("zh Network Extension") << u"Network Extension 启动超时"_s << u"增强模式隧道服务启动超时"_s;
        QTest::newRow("zh Network Extension inside") << u"等待 Network Extension 启动"_s
                                                    << u"等待增强模式隧道服务启动"_s;
        // The space after Latin "Palvex" stays, but the space between the replaced phrase and the
        // Chinese text after it goes.
        QTest::newRow("zh space kept before Latin") << u"Palvex Network Extension 已停止"_s
                                                   << u"Palvex 增强模式隧道服务已停止"_s;
        QTest::newRow("zh 系统扩展") << u"需要允许系统扩展"_s << u"需要允许辅助服务"_s;
        QTest::newRow("zh 登录项") << u"添加到登录项"_s << u"添加到自动启动项"_s;
        // The folder in the expected text is the path passed to the constructor in maps, so
        // changing one means changing the other.
        QTest::newRow("zh install location") << u"请先将 Palvex 安装到应用程序文件夹，再修复辅助程序"_s
                                            << u"请先将 Palvex 安装到 /opt/palvex，再修复辅助程序"_s;
        QTest::newRow("zh quoted install location") << u"从「应用程序」文件夹运行 Palvex"_s
                                                   << u"从 /opt/palvex 运行 Palvex"_s;
        QTest::newRow("zh Palvex.app") << u"重新安装完整的 Palvex.app，并打开"_s << u"重新安装完整的 Palvex，并打开"_s;
        // "Dock 图标" must become "任务栏入口" and not "任务栏图标", so the longer phrase has to win over
        // plain "Dock".
        QTest::newRow("zh Dock icon") << u"显示 Dock 图标"_s << u"显示任务栏入口"_s;
        QTest::newRow("zh Dock") << u"在 Dock 中显示 Palvex"_s << u"在任务栏中显示 Palvex"_s;
        QTest::newRow("zh 菜单栏") << u"显示菜单栏图标"_s << u"显示系统托盘图标"_s;
        QTest::newRow("zh 屏幕顶部") << u"在屏幕顶部保留代理状态和快捷操作入口"_s
                                     << u"在系统托盘保留代理状态和快捷操作入口"_s;
        QTest::newRow("zh 顶部状态栏") << u"选择顶部状态栏显示的内容"_s << u"选择系统托盘显示的内容"_s;
        // English texts
        QTest::newRow("en ⌘") << u"Settings  ⌘,"_s << u"Settings  Ctrl+,"_s;
        QTest::newRow("en ⌥ ⇧") << u"Switch ⌥⇧P"_s << u"Switch Alt+Shift+P"_s;
        QTest::newRow("en Finder") << u"Show in Finder"_s << u"Show in file manager"_s;
        QTest::newRow("en macOS") << u"needs macOS approval"_s << u"needs the system approval"_s;
        QTest::newRow("en Mac") << u"on this Mac"_s << u"on this computer"_s;
        QTest::newRow("en settings path") << u"Open System Settings › General › Login Items & Extensions"_s
                                         << u"Open System Settings › Autostart"_s;
        QTest::newRow("en Network Extension") << u"The Network Extension timed out"_s
                                             << u"The enhanced-mode tunnel service timed out"_s;
        QTest::newRow("en system extension") << u"Allow the system extension"_s << u"Allow the helper service"_s;
        QTest::newRow("en Login Items") << u"Open Login Items"_s << u"Open Autostart Entries"_s;
        QTest::newRow("en install location") << u"open it from the Applications folder."_s
                                            << u"open it from /opt/palvex."_s;
        QTest::newRow("en Palvex.app") << u"Reinstall Palvex.app"_s << u"Reinstall Palvex"_s;
        // The title-case English input keeps title case in its output ("Taskbar Entry"), while the
        // lowercase input in the next row keeps lowercase.
        QTest::newRow("en Dock icon") << u"Show Dock Icon"_s << u"Show Taskbar Entry"_s;
        QTest::newRow("en Dock") << u"Show Palvex in the Dock"_s << u"Show Palvex in the taskbar"_s;
        QTest::newRow("en menu bar") << u"Keep it in the menu bar"_s << u"Keep it in the system tray"_s;
        QTest::newRow("en top of the screen") << u"Keep the proxy status at the top of the screen"_s
                                             << u"Keep the proxy status in the system tray"_s;
        // Nothing to map
        QTest::newRow("none zh") << u"内核停止超时 (pid 42)"_s << u"内核停止超时 (pid 42)"_s;
        // "Docker" and "MacBook" contain "Dock" and "Mac" but must come back unchanged.
        QTest::newRow("none en") << u"Docker MacBook"_s << u"Docker MacBook"_s;
        // A null input must compare equal to the null expected value; QString equality treats null
        // and empty strings alike.
        QTest::newRow("empty") << QString() << QString();
    }
    void maps()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Built fresh for each row with the install directory that the install-location rows
        // expect.
        const PlatformWords words(u"/opt/palvex"_s);
        QCOMPARE(words.apply(text), expected);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestPlatformWords)
#include "tst_platformwords.moc"

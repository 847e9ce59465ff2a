// Interface texts of the design kit, byte for byte; each has its English table entry.
#pragma once

#include <QString>

namespace KitTexts {

// Shown by KitRules for a latency that is absent.
inline const QString untested = QStringLiteral("未测试");
inline const QString failed = QStringLiteral("失败");
// Begins with a full-width comma, so it is appended to another text rather than shown alone.
inline const QString retesting = QStringLiteral("，正在重新测试");
inline const QString testing = QStringLiteral("测试中…");
// Ends with a space so that the "done/total" count appended after it stands apart from the words.
inline const QString testingCountPrefix = QStringLiteral("测试中… "); // then "done/total"
inline const QString testAll = QStringLiteral("测试全部");
inline const QString testAllHelp = QStringLiteral("测试当前配置的节点延迟，每次最多同时测试 4 个节点");
inline const QString proxyOff = QStringLiteral("关闭代理");
inline const QString proxyOffHelp = QStringLiteral("关闭系统代理");
inline const QString proxyOn = QStringLiteral("开启系统代理");
inline const QString proxyOnHelp = QStringLiteral("开启系统代理，自动启动代理服务");
inline const QString enhancedMode = QStringLiteral("增强模式");
// Split over two lines only for length; it is one literal like the others.
inline const QString enhancedModeHelp
    = QStringLiteral("增强模式以 root 运行内核以接管不遵循系统代理的应用（首次需批准辅助程序）");
inline const QString formatError = QStringLiteral("格式不正确");
inline const QString copyExample = QStringLiteral("复制示例");
inline const QString moreDetails = QStringLiteral("详细信息");
inline const QString copyDetails = QStringLiteral("复制详情");
inline const QString close = QStringLiteral("关闭");
inline const QString clearSearch = QStringLiteral("清除搜索");

} // namespace KitTexts

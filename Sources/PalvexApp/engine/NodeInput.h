// The pure parts of adding a node: what counts as a share link, and the proxy line under a name
// that no entry of the profile bears yet.
#pragma once

#include <QString>

#include <optional>

namespace NodeInput {

// Begins with a URL scheme and "://". A proxy line whose parameters hold an address
// ("test-url=http://…") is no link.
bool isShareLink(const QString &trimmed);

// The line renamed to a free name of the profile: the name before its first "=" (trimmed of spaces
// and tabs, "Node" when empty) made unique, then " =" and the rest of the line exactly as typed;
// none when the line holds no "=".
struct NamedLine {
    QString name;
    QString line;
};
std::optional<NamedLine> uniqueLine(const QString &line, const QString &profile);

inline const QString emptyInputMessage = QStringLiteral("请先粘贴分享链接或代理行");
inline const QString unrecognisedLinkHeadline = QStringLiteral("无法识别这个分享链接\n");
inline const QString formatMessage
    = QStringLiteral("格式不正确：代理行需要写成「名称 = 类型, 服务器, 端口, 参数…」，缺少「名称 =」");
inline const QString notAddedHeadline
    = QStringLiteral("这个节点无法加入配置，配置没有改动，请检查代理类型和参数是否正确");

} // namespace NodeInput

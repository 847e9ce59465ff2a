// The proxy chain editor's texts, as shown before translation. Keys (translateKey) are marked.
#pragma once

#include <QString>

namespace ChainEditorTexts {

// Texts without the key mark are passed to translate as source text; the marked ones go to
// translateKey.
inline const QString title = QStringLiteral("配置链路节点");
inline const QString detail = QStringLiteral("从不同订阅选择节点，按入口到出口的顺序连接");
inline const QString nameLabel = QStringLiteral("链路名称");
inline const QString namePrompt = QStringLiteral("例如 Chain");
inline const QString dragHint = QStringLiteral("拖拽左侧把手调整节点顺序");
inline const QString loading = QStringLiteral("正在读取节点…"); // key
inline const QString addHop = QStringLiteral("添加中转"); // key
inline const QString protocols = QStringLiteral("节点协议与使用范围"); // key
inline const QString anyHop = QStringLiteral("任意一跳");
// The protocol list is one string joined by middle dots; the two literal pieces are concatenated
// into it.
inline const QString anyHopProtocols = QStringLiteral(
    "SOCKS5 · HTTP(S)/HTTP2 CONNECT · SSH · Shadowsocks · Trojan · VMess · VLESS · AnyTLS · Hysteria2 · TUIC · "
    "WireGuard · Snell · TrustTunnel · MASQUE");
inline const QString udpNote = QStringLiteral("UDP：每一跳需支持对应的 TCP 或 UDP 通道；HTTP CONNECT 和 SSH 只支持 TCP");
inline const QString cancel = QStringLiteral("取消");
inline const QString save = QStringLiteral("保存链路节点");
inline const QString dragTip = QStringLiteral("拖拽调整顺序"); // key
inline const QString removeTip = QStringLiteral("移除节点"); // key
// These three label a hop by its place in the chain, which the editor shows in order from entry to
// exit.
inline const QString entry = QStringLiteral("入口");
inline const QString exit = QStringLiteral("出口");
inline const QString relay = QStringLiteral("中转");
inline const QString chooseNode = QStringLiteral("选择节点");
inline const QString localNode = QStringLiteral("本地节点");
// "第 " + position + " 跳": the hop picker's accessible name.
inline const QString hopPrefix = QStringLiteral("第 ");
// The prefix ends and the suffix begins with a space, so the position number sits between two
// spaces.
inline const QString hopSuffix = QStringLiteral(" 跳");

} // namespace ChainEditorTexts

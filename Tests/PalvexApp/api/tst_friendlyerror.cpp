/*
 * Runs raw error texts through FriendlyError::explain and compares the headline, hint and detail
 * it returns. explain_data builds one row per case. Rows made with the rule helper take their
 * expected texts from ruleTexts by rule number. The other rows spell out what they expect: line
 * numbers, subscription download failures, transport failures, readable Chinese sentences and
 * fallbacks. explain also checks that detail always holds the raw text unchanged, and that an
 * empty expected hint means no hint at all. The remaining slots pin configErrorLine's reading of
 * "line N", transportInWords' rewording, and the size and case of the product's rule table.
 */
#include "api/ConfigErrorLine.h"
#include "api/FriendlyError.h"
#include "api/TransportError.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The pair of texts one rule must produce. ruleTexts holds them in rule order, so rule N sits at
// index N - 1.
struct Expected {
    QString headline;
    QString hint;
};

// Our own copy of the texts users read, so that a slip in the product's table shows up here.
const Expected ruleTexts[] = {
    /*  1 */ { u"远程资源更新失败，已使用缓存"_s,
        u"当前先使用已下载的订阅或规则，内容可能不是最新。\n"
        u"确认网络可以上网；如该地址需要代理，先启动已有配置，再到「订阅」中重试更新。具体下载失败原因见下方详情。"_s },
    /*  2 */
    { u"网络尚未就绪，增强模式无法启动"_s,
        u"检查 Wi-Fi、网线或热点是否已连接，并用浏览器确认可以上网。\n"
        u"切换网络或唤醒后，等待网络恢复再开启增强模式；仍失败时，到系统网络设置检查是否已获取 IP 地址和路由。"_s },
    /*  3 */
    { u"增强模式与其他代理的虚拟网卡冲突"_s,
        u"关闭其他代理或 VPN 软件的增强模式，等待其虚拟网卡释放后重试。\n"
        u"如需同时运行多个代理，请让其他代理保持普通模式，只由一个程序开启增强模式。"_s },
    /*  4 */
    { u"找不到当前配置文件"_s, u"在「配置」中重新选择或导入配置，确认文件没有被移动或删除，再启动。"_s },
    /*  5 */
    { u"无法启动 Palvex 内核"_s,
        u"重新安装完整的 Palvex.app，并从「应用程序」文件夹打开。\n"
        u"若系统阻止运行，请在系统设置的「隐私与安全性」中查看提示；仍失败时导出诊断信息。"_s },
    /*  6 */
    { u"配置缺少必要的监听设置"_s,
        u"在「配置 · 文本」的 [General] 中设置 api-listen，并设置 http-listen 或 socks5-listen；保存并重新启动。"_s },
    /*  7 */
    { u"内核未能及时就绪"_s,
        u"在「日志」中查看启动期间的第一条下载、DNS 或监听错误。\n"
        u"确认网络可用；订阅或规则下载超时时，使用已有可用配置启动，再更新远程资源。"_s },
    /*  8 */
    { u"内核未能正常停止"_s,
        u"稍等片刻后重试；若仍无法停止，先关闭系统代理，再退出并重新打开 Palvex。\n"
        u"如网络仍异常，检查系统代理和 DNS 是否恢复，并导出诊断信息。"_s },
    /*  9 */
    { u"订阅或规则下载超时"_s,
        u"确认当前网络能够访问下载地址，必要时更换网络。\n"
        u"如该地址需要代理，先启动已有可用配置，再更新订阅或规则；已有缓存时可继续使用缓存。"_s },
    /* 10 */
    { u"端口已被其他程序占用"_s,
        u"查看错误详情中的端口和程序名称，退出占用该端口的程序，或在「配置 · 文本」的 [General] 中更换 http-listen / socks5-listen / api-listen，然后重启内核。"_s },
    /* 11 */
    { u"无法解析服务器地址"_s,
        u"确认 Wi-Fi、网线或热点已联网，并检查地址拼写。\n"
        u"在系统网络设置中检查 DNS；切换网络后等待连接恢复再试，避免 DNS 指向已退出的代理。"_s },
    /* 12 */
    { u"代理辅助程序尚不可用"_s,
        u"从「应用程序」文件夹运行 Palvex，在设置的「代理辅助程序」中查看状态并修复，按系统提示完成授权。\n"
        u"若提示等待批准，前往系统设置的「通用 → 登录项与扩展」允许 Palvex 后重试。"_s },
    /* 13 */
    { u"订阅服务器拒绝了访问"_s,
        u"订阅链接可能已过期或被重置：在服务商处重新复制订阅地址，到「订阅」中编辑该订阅、替换地址后保存。"_s },
    /* 14 */
    { u"订阅地址不存在"_s,
        u"地址可能复制不完整：在服务商处重新复制完整链接，到「订阅」中编辑该订阅并保存。"_s },
    /* 15 */
    { u"请求过于频繁"_s, u"订阅服务器暂时限制了访问：等几分钟后，在「订阅」中点「全部更新」重试。"_s },
    /* 16 */
    { u"订阅服务器暂时不可用"_s,
        u"这是服务商一侧的问题：已下载的节点仍可继续使用，稍后在「订阅」中重试更新。"_s },
    /* 17 */ { u"下载连接被中断"_s, u"可先启动已有可用配置，让下载通过当前代理，再重新导入或更新订阅"_s },
    /* 18 */ { u"连接超时"_s, u"检查网络是否可用；如订阅需要代理才能访问，可先开启系统代理再更新"_s },
    /* 19 */
    { u"安全连接失败"_s,
        u"服务器证书无效，或当前网络拦截了连接：确认地址以 https:// 开头且拼写正确；在公共网络中可更换网络后重试。"_s },
    /* 20 */
    { u"无法解析服务器地址"_s, u"确认已联网，并检查地址中的域名拼写；切换网络后等待连接恢复再试。"_s },
    /* 21 */ { u"无法连接到服务器"_s, u"确认已联网；如该服务需要代理才能访问，先开启系统代理再重试。"_s },
    /* 22 */
    { u"没有足够的权限"_s,
        u"增强模式需要管理员授权：在「设置 › 网络接管 › 代理辅助程序」中点「修复辅助程序」，按系统提示完成授权。"_s },
    /* 23 */ { u"策略组引用了不存在的订阅"_s, u"在「策略」页编辑该组，移除已删除的订阅后保存。"_s },
    /* 24 */
    { u"引用了不存在的节点或策略组"_s,
        u"在「策略」或「规则」页把它替换为现有的节点或策略组，保存后重试。"_s },
    /* 25 */
    { u"过滤规则不是有效的正则表达式"_s,
        u"把节点过滤改成有效的正则，例如：香港|HK|日本；留空表示不过滤。"_s },
    /* 26 */ { u"找不到文件"_s, u"文件可能已被移动或删除：在「配置」中重新选择或导入该文件。"_s },
    /* 27 */
    { u"需要重启内核才能生效"_s,
        u"修改了监听端口或增强模式：在「活动」页点「重载配置」，或关闭后重新开启系统代理。"_s },
    /* 28 */
    { u"没有可用节点"_s,
        u"订阅内容为空，或节点过滤条件过严：放宽或清空该订阅的节点过滤后，在「订阅」中重新更新。"_s },
};

const QString lineHeadline12 = u"配置第 12 行有误"_s;
// The hint that goes with a line headline when no lead sentence or removal marker replaces it. The
// row "removal marker without a name" repeats it word for word.
const QString lineHint = u"在「配置 · 文本」中检查该行及其引用的节点、策略组；保存并校验通过后重试。"_s;
// Expected when the first line is one of our readable Chinese sentences and at least one more line
// follows. A readable sentence on its own gets no hint.
const QString readableHint
    = u"在「日志」中查看本次操作的错误；按提示检查配置或网络后重试。仍无法解决时，可在设置中导出诊断信息。"_s;
// The fallback pair is expected for text that matches no rule and is not a readable sentence of
// ours. That includes empty input and input made only of line feeds.
const QString fallbackHeadline = u"操作没有完成"_s;
const QString fallbackHint
    = u"请查看下方错误详情，并在「日志」中查看本次操作的第一条错误；仍无法解决时，可在设置中导出诊断信息。"_s;

} // namespace

class tst_FriendlyError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void explain_data();
    void explain();
    void lineNumbers_data();
    void lineNumbers();
    void patternsAreLowerCase();
    void transportInWords_data();
    void transportInWords();
};

// Each row holds a raw text, the headline and the hint expected for it. An empty hint column means
// explain must return no hint.
void tst_FriendlyError::explain_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("hint");

    // Rows built through this helper name only the rule number, for example 9 reads ruleTexts[8].
    // A drift between the product's table and ruleTexts therefore fails the rows that use that
    // rule.
    const auto rule = [](const char *name, const QString &raw, int number) {
        const Expected &expected = ruleTexts[number - 1];
        QTest::newRow(name) << raw << expected.headline << expected.hint;
    };

    // Every rule through one or more of its patterns, in table order.
    rule("1 stale cache", u"subscription HK: download failed: HTTP 502, using stale cache"_s, 1);
    // The capital "Using" still reaches rule 1 because the text is lower-cased before the search
    // (see patternsAreLowerCase).
    rule("1 stale database cache", u"geoip: Using stale database cache (3 days old)"_s, 1);
    rule("2 no default route", u"enhanced mode: no default route"_s, 2);
    rule("2 are you online", u"Cannot read the routing table. Are you online?"_s, 2);
    rule("3 already used by", u"tun device palvex0 already used by pid 88"_s, 3);
    rule("3 other tun", u"Another proxy app's TUN is active"_s, 3);
    rule("4 config file not found", u"error: config file not found at /tmp/x.conf"_s, 4);
    rule("4 reference core wording", u"Config file not found: /home/u/a.conf"_s, 4);
    rule("5 core binary", u"Core binary not found in the bundle"_s, 5);
    rule("5 chinese", u"找不到 palvex 内核。"_s, 5);
    rule("5 couldn't launch", u"Couldn't launch the core: exec format error"_s, 5);
    rule("6 missing api-listen", u"配置缺少 api-listen，无法连接内核"_s, 6);
    // Backticks, an address and a section name around "api-listen" do not stop rule 6 from
    // matching.
    rule("6 add api-listen", u"no control API: add `api-listen = 127.0.0.1:6170` to [General]"_s, 6);
    rule("6 no listeners", u"配置没有 http-listen 或 socks5-listen"_s, 6);
    rule("7 start timeout", u"内核启动超时"_s, 7);
    rule("7 ready timeout", u"等待内核就绪超时（10 秒）"_s, 7);
    rule("8 stop timeout", u"内核停止超时 (pid 4242)"_s, 8);
    rule("9 download timed out", u"rule set: download timed out after 30s"_s, 9);
    rule("10 address in use", u"listen 127.0.0.1:6252: Address already in use"_s, 10);
    // "AddrInUse" is searched as "addrinuse", so any pattern for it must be written in lower case.
    rule("10 AddrInUse", u"bind 127.0.0.1:6252: AddrInUse"_s, 10);
    rule("10 chinese", u"端口 6252 已被 nginx(123) 占用"_s, 10);
    rule("11 nodename", u"nodename nor servname provided, or not known"_s, 11);
    rule("11 failed to lookup", u"failed to lookup host sub.example.com"_s, 11);
    // Rule 11 and rule 20 share a headline but give different hints. This resolver wording reaches
    // rule 11, while the bare "cannot resolve" row further down reaches rule 20.
    rule("11 download server", u"cannot resolve download server sub.example.com"_s, 11);
    rule("11 resolve with space", u"Could not resolve host: sub.example.com"_s, 11);
    rule("11 dns lookup", u"DNS lookup of sub.example.com gave nothing"_s, 11);
    rule("11 glibc unknown name", u"sub.example.invalid: Name or service not known"_s, 11);
    rule("11 glibc temporary", u"getaddrinfo: Temporary failure in name resolution"_s, 11);
    rule("12 helper chinese", u"代理辅助程序没有响应"_s, 12);
    rule("12 helper unavailable", u"helper unavailable"_s, 12);
    rule("12 helper protocol", u"helper protocol version 3 is too old"_s, 12);
    rule("12 xpc", u"XPC connection interrupted"_s, 12);
    rule("12 requires approval", u"status: RequiresApproval"_s, 12);
    rule("13 http 401", u"subscription: HTTP 401 Unauthorized"_s, 13);
    rule("13 status 403", u"status 403"_s, 13);
    // A bare "Forbidden" with no status code still reaches rule 13.
    rule("13 forbidden", u"Forbidden"_s, 13);
    rule("14 http 404", u"HTTP 404"_s, 14);
    rule("14 status 404", u"server answered status 404"_s, 14);
    rule("15 http 429", u"HTTP 429"_s, 15);
    rule("15 too many", u"Too Many Requests"_s, 15);
    rule("16 http 503", u"HTTP 503 Service Unavailable"_s, 16);
    rule("16 status 500", u"status 500"_s, 16);
    // "502 Bad Gateway" reaches rule 16. The first row's "HTTP 502" went to rule 1 instead,
    // because "using stale cache" follows it and rule 1 comes first.
    rule("16 bad gateway", u"502 Bad Gateway"_s, 16);
    rule("17 reset", u"read tcp: connection reset by peer"_s, 17);
    rule("17 aborted", u"connection aborted"_s, 17);
    rule("17 broken pipe", u"write: broken pipe"_s, 17);
    // Rule 17 covers "EOF" even without the word "connection".
    rule("17 eof", u"unexpected EOF"_s, 17);
    rule("18 timeout", u"i/o timeout"_s, 18);
    rule("18 timed out", u"request timed out"_s, 18);
    rule("18 deadline", u"context deadline exceeded"_s, 18);
    rule("19 certificate", u"x509: certificate has expired"_s, 19);
    rule("19 ssl", u"SSL routines::unexpected message"_s, 19);
    rule("20 dns", u"DNS query for sub.example.com failed"_s, 20);
    rule("20 lookup", u"lookup sub.example.com: no such host"_s, 20);
    // With nothing after the phrase, this text does not reach rule 11 as row 158 did, and falls to
    // rule 20.
    rule("20 resolve at the end", u"cannot resolve"_s, 20);
    rule("21 refused", u"dial tcp 127.0.0.1:6170: connect: connection refused"_s, 21);
    rule("21 unreachable", u"network is unreachable"_s, 21);
    rule("21 no route", u"no route to host"_s, 21);
    rule("22 permission", u"open /dev/net/tun: permission denied"_s, 22);
    rule("22 not permitted", u"Operation not permitted"_s, 22);
    rule("23 unknown subscription", u"group \"HK\": unknown subscription \"Old\""_s, 23);
    rule("24 unknown policy", u"rule 3: unknown policy \"HK\""_s, 24);
    rule("24 unknown proxy", u"unknown proxy JP-1"_s, 24);
    rule("24 refers to", u"group Auto refers to Missing"_s, 24);
    rule("24 no such group", u"no such group HK"_s, 24);
    rule("25 regex", u"bad regex: missing )"_s, 25);
    rule("25 regular expression", u"filter is not a valid regular expression"_s, 25);
    rule("26 no such file", u"open /tmp/a.conf: no such file or directory"_s, 26);
    rule("26 not exist", u"the file does not exist"_s, 26);
    rule("27 restart required", u"Restart required"_s, 27);
    rule("27 listen or enhanced-mode", u"changes to listen or enhanced-mode apply after a restart"_s, 27);
    rule("28 no proxies", u"no proxies"_s, 28);
    rule("28 no nodes", u"subscription HK has no nodes"_s, 28);
    rule("28 empty", u"response body is empty"_s, 28);

    // Overlaps: the earlier rule wins wherever the text also holds a later pattern.
    rule("9 over 18 and 19", u"tls handshake with download server timed out"_s, 9);
    // The Chinese port wording of rule 10 beats the "permission denied" of rule 22.
    rule("10 over 22", u"端口被占用：permission denied"_s, 10);
    rule("12 over 22", u"helper unavailable: permission denied"_s, 12);
    // Rules 11 and 20 give the same headline, so this row depends on the hint to tell which rule
    // won.
    rule("11 over 20, same headline", u"resolve sub.example.com"_s, 11);
    rule("1 over 18", u"download timed out, using stale cache"_s, 1);
    // Patterns are searched over the whole text, not only the first line: "HTTP 404" on the second
    // line reaches rule 14.
    rule("pattern in a later line", u"更新失败\nHTTP 404"_s, 14);

    // A line number wins over every rule.
    QTest::newRow("line wins over rule 24")
        << u"parse error at line 12: no such group HK"_s << lineHeadline12 << lineHint;
    QTest::newRow("line deep inside")
        << u"error: check failed\nat line 12, column 3"_s << lineHeadline12 << lineHint;
    rule("Line with capital is no number", u"Line 12: no such group HK"_s, 24);
    // A number too large for qint64 gives no line (see the lineNumbers row "too large"), so rule
    // 24 still decides.
    rule("line number out of range", u"line 99999999999999999999: unknown policy HK"_s, 24);

    // A source the check could not download is named with its cause, never as a faulty line.
    QTest::newRow("check download failure, known cause")
        << u"第 39 行有错误，配置没有保存\nline 39: subscription \"Slow\": download timed out"_s
        << u"订阅「Slow」下载失败：订阅或规则下载超时"_s << FriendlyError::rules().at(8).hint;
    // When the cause after the subscription name matches no rule, the cause text itself follows
    // the colon in the headline. The hint then points to the subscription's address. In the
    // known-cause row above, the rule's headline follows the colon and its hint comes from
    // rules().at(8), which is rule 9.
    QTest::newRow("check download failure, unknown cause")
        << u"line 5: subscription \"A B\": odd reply"_s << u"订阅「A B」下载失败：odd reply"_s
        << u"在「订阅」中检查该订阅的地址，确认可以访问后重试"_s;
    QTest::newRow("a subscription's own fault is a line")
        << u"line 7: subscription \"A\" has no policy-path"_s << u"配置第 7 行有误"_s << lineHint;
    // An import refused for the download's own faults: the source is the headline, not a line.
    QTest::newRow("import of a faulty source")
        << u"导入来源「a.conf」中的配置有错误，没有导入\nline 6: invalid proxy parameter: port \"x\""_s
        << u"导入来源「a.conf」中的配置有错误，没有导入"_s << u"详情列出了来源中每处错误所在的行；请在来源处修改后重新导入"_s;

    // An action of ours that failed on the network stack alone: what failed, then the stack's
    // words as a sentence; the raw text is the detail. A core's own words after the colon keep
    // their rule.
    const QString refusedHint = u"对方没有在这个端口监听。若这是对内核的操作，内核可能已经退出：在「活动」页查看它的状态后重试。"_s;
    // "Connection closed" and "Connection reset by peer." are worded the same way and share this
    // hint.
    const QString closedHint = u"对方在应答前断开了连接。若这是对内核的操作，在「日志」中查看内核是否已经退出，再重试。"_s;
    // The part after the last full-width colon is replaced by Chinese words. The raw text stays
    // whole in the detail, which explain checks.
    QTest::newRow("transport: refused") << u"全部断开失败：Connection refused"_s << u"全部断开失败：连接被拒绝"_s << refusedHint;
    QTest::newRow("transport: refused, diagnostics")
        << u"诊断导出失败，没有写出诊断文件：Connection refused"_s << u"诊断导出失败，没有写出诊断文件：连接被拒绝"_s << refusedHint;
    QTest::newRow("transport: closed") << u"切换出站模式失败：Connection closed"_s << u"切换出站模式失败：连接被对方断开"_s << closedHint;
    // The trailing full stop after "peer" does not stop the reset wording from being recognised.
    QTest::newRow("transport: reset") << u"全部断开失败：Connection reset by peer."_s << u"全部断开失败：连接被对方断开"_s << closedHint;
    QTest::newRow("transport: timed out")
        << u"重载配置失败：The request timed out."_s << u"重载配置失败：对方没有及时应答"_s
        << u"稍后重试；仍然超时时，在「日志」中查看内核或对方正在做什么。"_s;
    // Both timeout wordings give the same headline words and the same hint.
    QTest::newRow("transport: socket timed out")
        << u"重载配置失败：Socket operation timed out"_s << u"重载配置失败：对方没有及时应答"_s
        << u"稍后重试；仍然超时时，在「日志」中查看内核或对方正在做什么。"_s;
    QTest::newRow("transport: no route") << u"全部断开失败：Network unreachable"_s << u"全部断开失败：网络不可达"_s
                                         << u"确认 Wi-Fi、网线或热点已联网，再重试。"_s;
    QTest::newRow("transport: name not found")
        << u"检查更新失败：Host updates.example.invalid not found"_s << u"检查更新失败：找不到这个主机名"_s
        << u"检查地址中的主机名拼写，并确认网络和 DNS 可用后重试。"_s;
    // After the colon comes a core message with ASCII colons, which transportInWords leaves as it
    // is (see its row "a core's own words"). So rule 21 matches on "connection refused".
    rule("transport: a core's own words keep their rule", u"更新失败：dial tcp 10.0.0.1:443: connect: connection refused"_s, 21);
    // With no full-width colon there is nothing to reword, and rule 21 matches directly.
    rule("transport: alone keeps its rule", u"no route to host"_s, 21);

    // The daemon nothing starts on a system without systemd: its start, with the command.
    QTest::newRow("daemon not running, no systemd")
        << u"辅助程序没有运行：请在终端以管理员身份运行下面的命令启动它，然后重试\nenv -i PALVEX_HELPER_SOCKET=/run/palvex/helper.sock /opt/palvex/helper/PalvexHelper"_s
        << u"辅助程序没有运行：请在终端以管理员身份运行下面的命令启动它，然后重试"_s
        << u"env -i PALVEX_HELPER_SOCKET=/run/palvex/helper.sock /opt/palvex/helper/PalvexHelper"_s;
    // The first line becomes the headline even when another action's failure prefix starts it. The
    // command on the second line becomes the hint word for word.
    QTest::newRow("daemon not running, no systemd, after the switch it stopped")
        << u"代理模式没有切换：辅助程序没有运行：请在终端以管理员身份运行下面的命令启动它，然后重试\nenv -i /opt/palvex/helper/PalvexHelper"_s
        << u"代理模式没有切换：辅助程序没有运行：请在终端以管理员身份运行下面的命令启动它，然后重试"_s
        << u"env -i /opt/palvex/helper/PalvexHelper"_s;
    // A listener of another user's, which this user cannot quit: said so, with the remedy that is theirs.
    const QString otherUserHint
        = u"你无法退出另一位用户的程序：在「配置 · 文本」的 [General] 中更换 http-listen / socks5-listen / api-listen，然后重启内核。"_s;
    // This row differs from "10 chinese" mainly by naming another user, and that case takes
    // precedence over rule 10. The user name, uid and pid appear in neither headline nor hint.
    QTest::newRow("listener of another user's core")
        << u"端口 6252 已被另一位用户 bob (uid 1001) 的 Palvex 内核占用（进程 812）"_s
        << u"端口已被这台电脑上另一位用户的 Palvex 内核占用"_s << otherUserHint;
    // When no Palvex core is named, the headline speaks of a program, but the hint stays the same.
    QTest::newRow("listener of another user, unnamed")
        << u"端口 6253 已被另一位用户 uid 1001 的程序占用"_s << u"端口已被这台电脑上另一位用户的程序占用"_s << otherUserHint;

    // Readable Chinese sentences of our own become the headline.
    const QString sentence = u"配置已在别处修改，请重新载入后再保存。"_s;
    // Alone it needs no hint: the log holds nothing about it (an empty hint: none).
    QTest::newRow("readable sentence alone") << sentence << sentence << QString();
    // Blank lines around the sentence are skipped, so it is still the only line and gets no hint.
    QTest::newRow("readable sentence alone, blank lines around") << u"\n"_s + sentence + u"\n\n"_s << sentence << QString();
    // Digits and an en dash do not make a Chinese sentence technical.
    QTest::newRow("refused chain") << u"请选择 2–16 个不同的代理节点"_s << u"请选择 2–16 个不同的代理节点"_s << QString();
    // A user's name in corner brackets may hold any words: they do not make our sentence technical.
    const QString shortChain = u"「Local HTTP Relay」没有删除，配置没有改动，链路「Error 0x1 {failed}」至少需要两跳，请先在首页或节点页修改或删除这条链路"_s;
    // Words inside corner brackets, such as "HTTP", "0x1" and braces, are left out when the
    // sentence is judged.
    QTest::newRow("names holding technical words") << shortChain << shortChain << QString();
    // The same "HTTP " outside the brackets marks the text as technical, so the fallback pair is
    // expected.
    QTest::newRow("technical words outside the names")
        << u"「Local」没有删除：HTTP 接口出错"_s << fallbackHeadline << fallbackHint;
    // An unclosed bracket excludes nothing, so the "HTTP " after it is still seen.
    QTest::newRow("unclosed bracket hides nothing") << u"「Local HTTP 接口出错"_s << fallbackHeadline << fallbackHint;
    // Rules 29 and 30 lie beyond ruleTexts, so their rows spell out the expected texts.
    QTest::newRow("29 download too large") << u"download too large (over 16 MiB)"_s << u"下载内容过大"_s
                                           << u"订阅或配置超过了大小上限：确认地址指向的是节点列表或配置文件，而不是其他文件。"_s;
    // The core's refusal of a request too large to read (431 / 413), alone and after the action it stopped.
    const QString tooLargeHint = u"请求中的名称比内核当前载入的配置里任何名称都长：在「活动」页点「重载配置」或更新订阅，再重试。"_s;
    // Rule 30 matches "request too large" whatever figures follow it in the text.
    QTest::newRow("30 request head too large")
        << u"request too large: its path and query pass the 6357064 bytes this core reads (room for any two names of the loaded profile)"_s
        << u"请求过大，内核没有接受"_s << tooLargeHint;
    // The rule's headline replaces the whole text, including the action prefix before the
    // full-width colon.
    QTest::newRow("30 after the global exit")
        << u"全局出口没有切换：request too large: its body passes 1048576 bytes (requests to this core carry no body)"_s
        << u"请求过大，内核没有接受"_s << tooLargeHint;

    // Failures we word ourselves keep their first line as the headline; the cause stays in
    // sight as the hint, after what it means when a rule knows it, even over a line number.
    const QString added = u"订阅没有添加，配置没有改动，请确认地址可以访问，且内容是节点列表"_s;
    // With a lead sentence, the hint is the rule's headline for the cause line, a full-width
    // colon, then the cause line as written. Here "HTTP 500" gives rule 16's headline.
    QTest::newRow("lead with a known cause") << added + u"\nHTTP 500"_s << added << u"订阅服务器暂时不可用：HTTP 500"_s;
    // A cause that matches no rule becomes the hint unchanged.
    QTest::newRow("lead with an unknown cause") << added + u"\nsomething odd"_s << added << u"something odd"_s;
    // The lead sentence stays the headline even over a line number. The hint is the line headline,
    // a colon, then the raw second line.
    QTest::newRow("lead over a line number")
        << u"没有切换到「Broken」，仍在使用当前配置\nline 11: unknown policy Nowhere"_s
        << u"没有切换到「Broken」，仍在使用当前配置"_s << u"配置第 11 行有误：line 11: unknown policy Nowhere"_s;
    const QString notDeleted = u"「Local HTTP」没有删除，配置没有改动，策略组「Office」的条件仍在使用它，请先在配置中修改这个策略组"_s;
    // The lead names an item in corner brackets and carries the not-deleted marker. The hint then
    // names the line and the item taken from "unknown policy", with its quotes removed.
    QTest::newRow("refused removal over a line number")
        << notDeleted + u"\nline 10: unknown policy \"Local HTTP\""_s << notDeleted
        << u"配置第 10 行仍在使用「Local HTTP」"_s;
    // An unquoted name after "unknown policy" is used as written.
    QTest::newRow("refused removal, unquoted name") << notDeleted + u"\nline 4: unknown policy A"_s << notDeleted
                                                     << u"配置第 4 行仍在使用「A」"_s;
    // The marker counts only after a name in corner brackets.
    QTest::newRow("removal marker without a name")
        << u"没有删除，配置没有改动\nline 4: unknown policy A"_s << u"配置第 4 行有误"_s
        << u"在「配置 · 文本」中检查该行及其引用的节点、策略组；保存并校验通过后重试。"_s;
    // A second line that is itself readable Chinese becomes the hint as written.
    QTest::newRow("lead with a sentence of ours") << u"当前配置「Bad」无法读取\n内核正在启动或应用配置，请稍后再试"_s
                                                  << u"当前配置「Bad」无法读取"_s << u"内核正在启动或应用配置，请稍后再试"_s;
    // A lead sentence with no second line carries no cause, so it gets no hint, like any readable
    // sentence on its own.
    QTest::newRow("lead alone is no lead") << added << added << QString();

    // Only the first line decides whether the text is readable, so "error: 0x1f" on the second
    // line does not cause the fallback.
    QTest::newRow("only the first line is judged")
        << sentence + u"\nerror: 0x1f"_s << sentence << readableHint;
    QTest::newRow("leading blank lines, a line after") << u"\n\n"_s + sentence + u"\n第二行"_s << sentence << readableHint;
    QTest::newRow("first line of several") << sentence + u"\n第二行"_s << sentence << readableHint;
    // CR LF is one character: it does not end the line, so the marker below is on the first line.
    QTest::newRow("crlf does not end the line")
        << sentence + u"\r\nerror: 0x1f"_s << fallbackHeadline << fallbackHint;

    // Technical or English text without a rule.
    QTest::newRow("chinese with 0x") << u"内存地址 0x1f 不可读"_s << fallbackHeadline << fallbackHint;
    // A brace marks otherwise Chinese text as technical. The rows that follow do the same for
    // "::", "ERROR", "HTTP " and "panicked".
    QTest::newRow("chinese with brace") << u"返回了 {\"ok\":false}"_s << fallbackHeadline << fallbackHint;
    QTest::newRow("chinese with ::") << u"模块 core::net 出错"_s << fallbackHeadline << fallbackHint;
    QTest::newRow("chinese with ERROR") << u"内核 ERROR 退出"_s << fallbackHeadline << fallbackHint;
    QTest::newRow("chinese with http space") << u"请求 HTTP 接口出错"_s << fallbackHeadline << fallbackHint;
    QTest::newRow("chinese with panicked") << u"线程 panicked 了"_s << fallbackHeadline << fallbackHint;
    QTest::newRow("english without rule") << u"something went wrong"_s << fallbackHeadline << fallbackHint;
    // Kana alone is not counted as Chinese, so the fallback pair is expected.
    QTest::newRow("kana only is not chinese") << u"エラーです"_s << fallbackHeadline << fallbackHint;
    // An empty text still gets the fallback pair, and its detail holds the empty raw text.
    QTest::newRow("empty") << QString() << fallbackHeadline << fallbackHint;
    QTest::newRow("only line feeds") << u"\n\n"_s << fallbackHeadline << fallbackHint;
}

// Looks up one row, calls explain and compares all three fields.
void tst_FriendlyError::explain()
{
    QFETCH(QString, raw);
    QFETCH(QString, headline);
    QFETCH(QString, hint);

    const FriendlyError error = FriendlyError::explain(raw);
    QCOMPARE(error.headline, headline);
    // An empty expected hint maps to nullopt, so a product that returned an empty string as its
    // hint would fail this comparison.
    QCOMPARE(error.hint, hint.isEmpty() ? std::nullopt : std::optional<QString>(hint));
    QCOMPARE(error.detail, std::optional<QString>(raw)); // the whole raw text, untouched
}

// A failure shown as it is with its network-stack cause in words: split at the last full-width
// colon of a one-line text, anything else left as it came.
void tst_FriendlyError::transportInWords_data()
{
    // Each row gives the failure text and how it must be shown after rewording.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("shown");
    QTest::newRow("refused") << u"全部断开失败：Connection refused"_s << u"全部断开失败：连接被拒绝"_s;
    // Only the last full-width colon splits the text, so the colon inside the bracketed name is
    // passed over.
    QTest::newRow("the last colon") << u"订阅「甲：乙」更新失败：Connection closed"_s << u"订阅「甲：乙」更新失败：连接被对方断开"_s;
    // The text after the colon is not a recognised network-stack phrase, so it is left unchanged.
    QTest::newRow("a core's own words") << u"更新失败：dial tcp 10.0.0.1:443: connect: connection refused"_s
                                        << u"更新失败：dial tcp 10.0.0.1:443: connect: connection refused"_s;
    // With nothing before the colon, the text is left unchanged.
    QTest::newRow("nothing before the colon") << u"：Connection refused"_s << u"：Connection refused"_s;
    // A text of more than one line is left unchanged, even though its first line alone would be
    // reworded.
    QTest::newRow("several lines") << u"全部断开失败：Connection refused\nagain"_s << u"全部断开失败：Connection refused\nagain"_s;
    QTest::newRow("no colon") << u"Connection refused"_s << u"Connection refused"_s;
}

void tst_FriendlyError::transportInWords()
{
    QFETCH(QString, failure);
    QFETCH(QString, shown);
    // Calls the free function transportInWords directly, apart from explain.
    QCOMPARE(::transportInWords(failure), shown);
}

void tst_FriendlyError::lineNumbers_data()
{
    QTest::addColumn<QString>("text");
    // -1 marks rows where no line number must be found. lineNumbers maps nullopt to -1 before
    // comparing.
    QTest::addColumn<qint64>("line"); // -1: none

    QTest::newRow("plain") << u"error: line 31: unknown policy \"HK\""_s << qint64(31);
    // Only the first "line N" counts.
    QTest::newRow("first match") << u"line 4 and line 5"_s << qint64(4);
    QTest::newRow("leading zeros") << u"line 007"_s << qint64(7);
    // The largest qint64 value is still read. Its successor in the next row overflows and gives no
    // line instead of wrapping.
    QTest::newRow("largest") << u"line 9223372036854775807"_s << qint64(9223372036854775807);
    QTest::newRow("too large") << u"line 9223372036854775808"_s << qint64(-1);
    QTest::newRow("capital") << u"Line 5"_s << qint64(-1);
    // Exactly one space must separate "line" and the digits.
    QTest::newRow("two spaces") << u"line  5"_s << qint64(-1);
    QTest::newRow("no digits") << u"line five"_s << qint64(-1);
    // The match needs no word boundary, so "line" inside "pipeline" counts and gives 3.
    QTest::newRow("inside a word") << u"pipeline 3 stalled"_s << qint64(3);
    // Other decimal digits match but do not read as a number, and end the search.
    QTest::newRow("arabic-indic digits first") << u"line \u0663 then line 5"_s << qint64(-1);
}

void tst_FriendlyError::lineNumbers()
{
    QFETCH(QString, text);
    QFETCH(qint64, line);
    const std::optional<qint64> found = configErrorLine(text);
    // value_or(-1) turns "no line" into the -1 used by the data rows.
    QCOMPARE(found.value_or(-1), line);
}

// Checks the product's rule table as a whole rather than one raw text at a time.
void tst_FriendlyError::patternsAreLowerCase()
{
    // The text is lower-cased before the search, so a pattern with a capital could never match.
    const auto &rules = FriendlyError::rules();
    // Exactly 30 rules: ruleTexts covers rules 1 to 28 and explain_data spells out 29 and 30.
    // Adding or removing a rule fails here first.
    QCOMPARE(rules.size(), std::size_t(30));
    for (const FriendlyError::Rule &rule : rules) {
        for (const QString &pattern : rule.patterns)
            QCOMPARE(pattern, pattern.toLower());
    }
}

PALVEX_TEST_GUILESS_MAIN(tst_FriendlyError)
#include "tst_friendlyerror.moc"

#include "FriendlyError.h"

#include "ActionFailure.h"
#include "ConfigErrorLine.h"
#include "TransportError.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Markers of technical text: a line holding one of them is no sentence for a user.
const QString technicalMarkers[] = { u"error"_s, u"failed"_s, u"http "_s, u"os error"_s, u"errno"_s, u"0x"_s,
    u"::"_s, u"{"_s, u"panicked"_s };

const QString lineHeadlinePrefix = u"配置第 "_s;
const QString lineHeadlineSuffix = u" 行有误"_s;
const QString lineHint = u"在「配置 · 文本」中检查该行及其引用的节点、策略组；保存并校验通过后重试。"_s;
const QString readableHint
    = u"在「日志」中查看本次操作的错误；按提示检查配置或网络后重试。仍无法解决时，可在设置中导出诊断信息。"_s;
const QString fallbackHeadline = u"操作没有完成"_s;
const QString fallbackHint
    = u"请查看下方错误详情，并在「日志」中查看本次操作的第一条错误；仍无法解决时，可在设置中导出诊断信息。"_s;

// A download the core's check could not make: named with its cause, never as a faulty line of the
// profile (the line only declares the source).
const QString downloadHeadlineHead = u"订阅「"_s;
const QString downloadHeadlineMiddle = u"」下载失败："_s;
const QString downloadHint = u"在「订阅」中检查该订阅的地址，确认可以访问后重试"_s;
// An import refused for the faults of the downloaded text: they follow as the detail.
const QString importFaultsStart = u"导入来源「"_s;
const QString importFaultsHint = u"详情列出了来源中每处错误所在的行；请在来源处修改后重新导入"_s;

// Failures we put into words ourselves: a first line that says what did not happen (whole, or its
// start), then the cause as the core or the system gave it.
const QString leadingSentences[] = { u"订阅没有添加，配置没有改动，请确认地址可以访问，且内容是节点列表"_s };
const QString leadingStarts[] = { u"没有切换到「"_s, u"当前配置「"_s };
// … or a sentence about a named entry: "「" + name + one of these.
const QString leadingAfterName[] = { u"」没有删除，配置没有改动"_s };
// … or a sentence followed by a command to run: the command is the hint, as it is.
const QString leadingBeforeCommand[] = { u"辅助程序没有运行：请在终端以管理员身份运行下面的命令启动它，然后重试"_s };

// The sentence before a command, alone or after the action it stopped ("<what failed>：<sentence>",
// as a failed takeover reports it): either way the sentence leads, and the command is the hint.
bool leadsBeforeCommand(QStringView lead)
{
    return std::any_of(std::begin(leadingBeforeCommand), std::end(leadingBeforeCommand), [&](const QString &sentence) {
        const qsizetype colon = lead.size() - sentence.size() - 1;
        return lead == sentence || (colon > 0 && lead.endsWith(sentence) && lead[colon] == u'：');
    });
}

// A port another user's program listens on (as ListenConflict names it): named before the general
// address-in-use rule, with the one remedy that is the user's own.
const QString otherUserCore = u"的 palvex 内核占用"_s;
const QString otherUser = u"另一位用户"_s;
const QString otherUserCoreHeadline = u"端口已被这台电脑上另一位用户的 Palvex 内核占用"_s;
const QString otherUserHeadline = u"端口已被这台电脑上另一位用户的程序占用"_s;
const QString otherUserHint
    = u"你无法退出另一位用户的程序：在「配置 · 文本」的 [General] 中更换 http-listen / socks5-listen / api-listen，然后重启内核。"_s;

// A removal the check refused because a line still names the entry: said in the interface's
// words, the core's own line kept for the details.
std::optional<QString> stillUsedHint(QStringView cause)
{
    static const QRegularExpression unknown(u"^line (\\d+): unknown (?:policy|proxy) \"?([^\"]*)\"?"_s);
    const QRegularExpressionMatch match = unknown.match(cause.toString());
    if (!match.hasMatch() || match.captured(2).isEmpty())
        return std::nullopt;
    return u"配置第 "_s + match.captured(1) + u" 行仍在使用「"_s + match.captured(2) + u"」"_s;
}

// The first non-empty line, cut at line feeds. A line feed right after a carriage return is part of
// one CR LF character and does not end a line. With no non-empty line, the whole text.
QStringView firstLine(QStringView raw)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= raw.size(); ++i) {
        const bool end = i == raw.size() || (raw[i] == u'\n' && (i == 0 || raw[i - 1] != u'\r'));
        if (!end)
            continue;
        if (i > start)
            return raw.sliced(start, i - start);
        start = i + 1;
    }
    return raw;
}

// A source the core's check could not download, with its cause.
std::optional<FriendlyError> failedDownload(const QString &raw)
{
    // As the core's check words it: `line <N>: subscription "<name>": <cause>`.
    static const QRegularExpression pattern(u"line \\d+: subscription \"([^\"\\n]*)\": ([^\\n]+)"_s);
    const QRegularExpressionMatch match = pattern.match(raw);
    if (!match.hasMatch())
        return std::nullopt;
    const QString cause = match.captured(2).trimmed();
    const FriendlyError meaning = FriendlyError::explain(cause);
    const bool known = meaning.headline != fallbackHeadline && meaning.headline != cause;
    return FriendlyError { downloadHeadlineHead + match.captured(1) + downloadHeadlineMiddle
            + (known ? meaning.headline : cause),
        known ? meaning.hint : std::optional<QString>(downloadHint), raw };
}

} // namespace

const std::vector<FriendlyError::Rule> &FriendlyError::rules()
{
    // Order matters: earlier, more specific rules win over the general ones below them.
    static const std::vector<Rule> table = {
        // 1
        { { u"using stale cache"_s, u"using stale database cache"_s }, u"远程资源更新失败，已使用缓存"_s,
            u"当前先使用已下载的订阅或规则，内容可能不是最新。\n"
            u"确认网络可以上网；如该地址需要代理，先启动已有配置，再到「订阅」中重试更新。具体下载失败原因见下方详情。"_s },
        // 2
        { { u"no default route"_s, u"are you online?"_s }, u"网络尚未就绪，增强模式无法启动"_s,
            u"检查 Wi-Fi、网线或热点是否已连接，并用浏览器确认可以上网。\n"
            u"切换网络或唤醒后，等待网络恢复再开启增强模式；仍失败时，到系统网络设置检查是否已获取 IP 地址和路由。"_s },
        // 3
        { { u"already used by"_s, u"another proxy app's tun"_s }, u"增强模式与其他代理的虚拟网卡冲突"_s,
            u"关闭其他代理或 VPN 软件的增强模式，等待其虚拟网卡释放后重试。\n"
            u"如需同时运行多个代理，请让其他代理保持普通模式，只由一个程序开启增强模式。"_s },
        // 4
        { { u"config file not found"_s }, u"找不到当前配置文件"_s,
            u"在「配置」中重新选择或导入配置，确认文件没有被移动或删除，再启动。"_s },
        // 5
        { { u"core binary not found"_s, u"找不到 palvex 内核"_s, u"couldn't launch the core"_s },
            u"无法启动 Palvex 内核"_s,
            u"重新安装完整的 Palvex.app，并从「应用程序」文件夹打开。\n"
            u"若系统阻止运行，请在系统设置的「隐私与安全性」中查看提示；仍失败时导出诊断信息。"_s },
        // 6
        { { u"缺少 api-listen"_s, u"add `api-listen"_s, u"没有 http-listen 或 socks5-listen"_s },
            u"配置缺少必要的监听设置"_s,
            u"在「配置 · 文本」的 [General] 中设置 api-listen，并设置 http-listen 或 socks5-listen；保存并重新启动。"_s },
        // 7
        { { u"内核启动超时"_s, u"等待内核就绪超时"_s }, u"内核未能及时就绪"_s,
            u"在「日志」中查看启动期间的第一条下载、DNS 或监听错误。\n"
            u"确认网络可用；订阅或规则下载超时时，使用已有可用配置启动，再更新远程资源。"_s },
        // 8
        { { u"内核停止超时"_s }, u"内核未能正常停止"_s,
            u"稍等片刻后重试；若仍无法停止，先关闭系统代理，再退出并重新打开 Palvex。\n"
            u"如网络仍异常，检查系统代理和 DNS 是否恢复，并导出诊断信息。"_s },
        // 9
        { { u"tls handshake with download server timed out"_s, u"download timed out"_s },
            u"订阅或规则下载超时"_s,
            u"确认当前网络能够访问下载地址，必要时更换网络。\n"
            u"如该地址需要代理，先启动已有可用配置，再更新订阅或规则；已有缓存时可继续使用缓存。"_s },
        // 10
        { { u"address already in use"_s, u"addrinuse"_s, u"占用"_s }, u"端口已被其他程序占用"_s,
            u"查看错误详情中的端口和程序名称，退出占用该端口的程序，或在「配置 · 文本」的 [General] 中更换 http-listen / socks5-listen / api-listen，然后重启内核。"_s },
        // 11
        { { u"nodename nor servname"_s, u"failed to lookup"_s, u"resolve download server"_s, u"resolve "_s,
              u"dns lookup"_s,
              // glibc's resolver says it in its own words
              u"name or service not known"_s, u"temporary failure in name resolution"_s },
            u"无法解析服务器地址"_s,
            u"确认 Wi-Fi、网线或热点已联网，并检查地址拼写。\n"
            u"在系统网络设置中检查 DNS；切换网络后等待连接恢复再试，避免 DNS 指向已退出的代理。"_s },
        // 12
        { { u"辅助程序"_s, u"helper unavailable"_s, u"helper protocol"_s, u"xpc"_s, u"requiresapproval"_s },
            u"代理辅助程序尚不可用"_s,
            u"从「应用程序」文件夹运行 "
            u"Palvex，在设置的「代理辅助程序」中查看状态并修复，按系统提示完成授权。\n"
            u"若提示等待批准，前往系统设置的「通用 → 登录项与扩展」允许 Palvex 后重试。"_s },
        // 13
        { { u"http 401"_s, u"http 403"_s, u"status 401"_s, u"status 403"_s, u"forbidden"_s },
            u"订阅服务器拒绝了访问"_s,
            u"订阅链接可能已过期或被重置：在服务商处重新复制订阅地址，到「订阅」中编辑该订阅、替换地址后保存。"_s },
        // 14
        { { u"http 404"_s, u"status 404"_s }, u"订阅地址不存在"_s,
            u"地址可能复制不完整：在服务商处重新复制完整链接，到「订阅」中编辑该订阅并保存。"_s },
        // 15
        { { u"http 429"_s, u"too many requests"_s }, u"请求过于频繁"_s,
            u"订阅服务器暂时限制了访问：等几分钟后，在「订阅」中点「全部更新」重试。"_s },
        // 16
        { { u"http 5"_s, u"status 5"_s, u"bad gateway"_s, u"service unavailable"_s },
            u"订阅服务器暂时不可用"_s,
            u"这是服务商一侧的问题：已下载的节点仍可继续使用，稍后在「订阅」中重试更新。"_s },
        // 17
        { { u"connection reset"_s, u"connection aborted"_s, u"broken pipe"_s, u"unexpected eof"_s },
            u"下载连接被中断"_s, u"可先启动已有可用配置，让下载通过当前代理，再重新导入或更新订阅"_s },
        // 18
        { { u"timed out"_s, u"timeout"_s, u"deadline"_s }, u"连接超时"_s,
            u"检查网络是否可用；如订阅需要代理才能访问，可先开启系统代理再更新"_s },
        // 19
        { { u"certificate"_s, u"tls"_s, u"ssl"_s, u"handshake"_s }, u"安全连接失败"_s,
            u"服务器证书无效，或当前网络拦截了连接：确认地址以 https:// 开头且拼写正确；在公共网络中可更换网络后重试。"_s },
        // 20
        { { u"dns"_s, u"lookup"_s, u"resolve"_s, u"nodename nor servname"_s }, u"无法解析服务器地址"_s,
            u"确认已联网，并检查地址中的域名拼写；切换网络后等待连接恢复再试。"_s },
        // 21
        { { u"connection refused"_s, u"connect error"_s, u"network is unreachable"_s, u"no route"_s },
            u"无法连接到服务器"_s, u"确认已联网；如该服务需要代理才能访问，先开启系统代理再重试。"_s },
        // 22
        { { u"permission denied"_s, u"operation not permitted"_s }, u"没有足够的权限"_s,
            u"增强模式需要管理员授权：在「设置 › 网络接管 › 代理辅助程序」中点「修复辅助程序」，按系统提示完成授权。"_s },
        // 23
        { { u"unknown subscription"_s }, u"策略组引用了不存在的订阅"_s,
            u"在「策略」页编辑该组，移除已删除的订阅后保存。"_s },
        // 24
        { { u"unknown policy"_s, u"unknown proxy"_s, u"refers to"_s, u"no such group"_s },
            u"引用了不存在的节点或策略组"_s,
            u"在「策略」或「规则」页把它替换为现有的节点或策略组，保存后重试。"_s },
        // 25
        { { u"regex"_s, u"regular expression"_s }, u"过滤规则不是有效的正则表达式"_s,
            u"把节点过滤改成有效的正则，例如：香港|HK|日本；留空表示不过滤。"_s },
        // 26
        { { u"no such file"_s, u"not exist"_s }, u"找不到文件"_s,
            u"文件可能已被移动或删除：在「配置」中重新选择或导入该文件。"_s },
        // 27
        { { u"restart required"_s, u"listen or enhanced-mode"_s }, u"需要重启内核才能生效"_s,
            u"修改了监听端口或增强模式：在「活动」页点「重载配置」，或关闭后重新开启系统代理。"_s },
        // 28
        { { u"no proxies"_s, u"no nodes"_s, u"empty"_s }, u"没有可用节点"_s,
            u"订阅内容为空，或节点过滤条件过严：放宽或清空该订阅的节点过滤后，在「订阅」中重新更新。"_s },
        // 29
        { { u"download too large"_s }, u"下载内容过大"_s,
            u"订阅或配置超过了大小上限：确认地址指向的是节点列表或配置文件，而不是其他文件。"_s },
        // 30: the core refused a request as too large (431, 413). It reads any name of the profile it
        // serves, so the name is newer than what it loaded.
        { { u"request too large"_s }, u"请求过大，内核没有接受"_s,
            u"请求中的名称比内核当前载入的配置里任何名称都长：在「活动」页点「重载配置」或更新订阅，再重试。"_s },
    };
    return table;
}

std::optional<FriendlyError> FriendlyError::led(const QString &raw)
{
    const qsizetype end = raw.indexOf(u'\n');
    if (end <= 0)
        return std::nullopt;
    QStringView lead = QStringView(raw).first(end);
    if (lead.endsWith(u'\r'))
        lead.chop(1);
    const bool ours = std::any_of(std::begin(leadingSentences), std::end(leadingSentences),
                          [&](const QString &sentence) { return lead == sentence; })
        || leadsBeforeCommand(lead)
        || std::any_of(std::begin(leadingStarts), std::end(leadingStarts),
            [&](const QString &start) { return lead.startsWith(start); })
        || (lead.startsWith(u'「') && std::any_of(std::begin(leadingAfterName), std::end(leadingAfterName),
            [&](const QString &mark) { return lead.contains(mark); }));
    if (!ours && lead.startsWith(importFaultsStart))
        return FriendlyError { lead.toString(), importFaultsHint, raw };
    if (!ours)
        return std::nullopt;
    const QString rest = raw.sliced(end + 1);
    const QString cause = firstLine(rest).trimmed().toString();
    if (cause.isEmpty())
        return std::nullopt;
    if (lead.startsWith(u'「') && lead.contains(leadingAfterName[0]))
        if (std::optional<QString> hint = stillUsedHint(cause))
            return FriendlyError { lead.toString(), std::move(hint), raw };
    if (leadsBeforeCommand(lead))
        return FriendlyError { lead.toString(), cause, raw };
    // The cause stays in sight, after what it means when that is known.
    const FriendlyError meaning = explain(rest);
    const bool known = meaning.headline != fallbackHeadline && meaning.headline != cause;
    return FriendlyError { lead.toString(), known ? meaning.headline + u"："_s + cause : cause, raw };
}

std::optional<FriendlyError> FriendlyError::failedOnTransport(const QString &raw)
{
    // "<what failed>：<the network stack's text>", on one line: what failed stays the headline's
    // start, the network stack's words become a sentence of the interface.
    const std::optional<ActionFailure> parts = splitActionFailure(QStringView(raw).trimmed());
    if (!parts || !isReadable(parts->action))
        return std::nullopt;
    const std::optional<TransportSentence> meaning = transportSentence(parts->cause);
    if (!meaning)
        return std::nullopt;
    return FriendlyError { parts->action.toString() + u'：' + meaning->sentence, meaning->hint, raw };
}

FriendlyError FriendlyError::explain(const QString &raw)
{
    if (std::optional<FriendlyError> ours = led(raw))
        return std::move(*ours);
    if (std::optional<FriendlyError> transport = failedOnTransport(raw))
        return std::move(*transport);
    if (std::optional<FriendlyError> download = failedDownload(raw))
        return std::move(*download);
    if (const std::optional<qint64> line = configErrorLine(raw))
        return { lineHeadlinePrefix + QString::number(*line) + lineHeadlineSuffix, lineHint, raw };

    const QString lowered = raw.toLower();
    if (lowered.contains(otherUser) && lowered.contains(u"占用"_s))
        return { lowered.contains(otherUserCore) ? otherUserCoreHeadline : otherUserHeadline, otherUserHint, raw };
    for (const Rule &rule : rules()) {
        for (const QString &pattern : rule.patterns) {
            if (lowered.contains(pattern))
                return { rule.headline, rule.hint, raw };
        }
    }

    const QStringView first = firstLine(raw);
    if (isReadable(first)) {
        // A sentence of ours with nothing behind it (a refused chain, a profile changed on disk)
        // says all there is: the log holds nothing about it, so no hint sends the user there.
        if (first.trimmed() == QStringView(raw).trimmed())
            return { first.toString(), std::nullopt, raw };
        return { first.toString(), readableHint, raw };
    }
    return { fallbackHeadline, fallbackHint, raw };
}

bool FriendlyError::isReadable(QStringView line)
{
    // Our own sentences are Chinese; the block of CJK Unified Ideographs lies inside the BMP, so
    // UTF-16 units suffice (surrogates are outside it).
    const bool chinese = std::any_of(
        line.begin(), line.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
    if (!chinese)
        return false;
    // A name we quote in corner brackets is the user's and may hold any words ("Local HTTP Relay"):
    // only our own words around it are judged.
    QString ours;
    ours.reserve(line.size());
    qsizetype at = 0;
    while (at < line.size()) {
        const qsizetype open = line.indexOf(u'「', at);
        const qsizetype close = open < 0 ? -1 : line.indexOf(u'」', open + 1);
        if (close < 0) {
            ours += line.sliced(at);
            break;
        }
        ours += line.sliced(at, open + 1 - at);
        at = close;
    }
    const QString lowered = ours.toLower();
    for (const QString &marker : technicalMarkers) {
        if (lowered.contains(marker))
            return false;
    }
    return true;
}

// Interface texts of the activity cards, byte for byte; each has its English table entry.
#pragma once

#include <QString>

namespace ActivityTexts {

// Live traffic card.
inline const QString trafficTitle = QStringLiteral("实时流量");
inline const QString trafficIcon = QStringLiteral("waveform.path");
inline const QString download = QStringLiteral("下载");
inline const QString upload = QStringLiteral("上传");
inline const QString notRunning = QStringLiteral("启动后显示实时流量");
inline const QString waitingTraffic = QStringLiteral("等待流量");
inline const QString liveChartLabel = QStringLiteral("最近 60 次流量采样");
// The upload prefix opens with its own separator, so it can follow the download part directly with
// nothing added between them.
inline const QString liveChartDownPrefix = QStringLiteral("下载每秒 ");
inline const QString liveChartUpPrefix = QStringLiteral("，上传每秒 ");

// Traffic statistics section.
inline const QString statsHeading = QStringLiteral("统计");
inline const QString statsSubheading = QStringLiteral("最近 10 分钟 · 每秒采样");
inline const QString statsTitle = QStringLiteral("策略流量");
inline const QString statsFallbackTitle = QStringLiteral("总体流量");
inline const QString statsIcon = QStringLiteral("chart.xyaxis.line");
inline const QString policy = QStringLiteral("策略");
inline const QString allTraffic = QStringLiteral("全部流量");
// One string split across two source lines; QStringLiteral receives it as one literal.
inline const QString fallbackNote
    = QStringLiteral("当前内核不支持策略统计，仅显示应用运行期间采集的总体流量；历史只保存在内存中");
// The five-second interval is stated in the text only; the retry timer lives with the card that
// shows this note.
inline const QString retryNote = QStringLiteral("每 5 秒自动重试；已有数据保留至下次刷新成功");
inline const QString ratesUnreadable = QStringLiteral("暂时无法读取速率");
inline const QString waitingSamples = QStringLiteral("等待速率采样…");
// The chart's parts for assistive technologies (translateKey).
inline const QString timeAxis = QStringLiteral("时间");
inline const QString rateAxis = QStringLiteral("字节/秒");
inline const QString direction = QStringLiteral("方向");
// Opens with its own separator, so it is appended directly after a chart title.
inline const QString chartDescriptionSuffix = QStringLiteral("，最近 10 分钟的上传与下载速率");
inline const QString totalsCaption = QStringLiteral("累计流量 · 自内核启动");
inline const QString totalsDescription = QStringLiteral("每个策略的累计上传与下载流量");
// Separate from ActivityPageTexts::starting and ActivityPageTexts::stopped, the hero's titles; the
// two namespaces keep these same names apart.
inline const QString starting = QStringLiteral("Palvex 启动中");
inline const QString stopped = QStringLiteral("Palvex 未运行");
inline const QString emptyDetail = QStringLiteral("内核运行后可查看策略速率和累计流量");
inline const QString turnOnProxy = QStringLiteral("开启系统代理");

} // namespace ActivityTexts

// What screen readers see of the statistics rate chart: a chart whose parts are its time axis
// ("时间"), its rate axis ("字节/秒") and its series ("方向", with "下载" and "上传").
#pragma once

namespace RateChartAccessible {
// Installs the accessibility factory once (the statistics chart calls it when it is made).
void install();
} // namespace RateChartAccessible

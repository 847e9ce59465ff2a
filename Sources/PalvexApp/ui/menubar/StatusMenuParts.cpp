/*
 * Provides helpers shared by the status menu builders. They turn a latency into text, a colour and
 * a cached dot icon, draw symbol glyphs as icons, and format traffic amounts, expiry dates and a
 * subscription summary line. Others rank processes by combined rate, build a terminal proxy export
 * command, list the global test names, and add titled actions to a menu. Byte counts are summed
 * with saturation, and values too large for Qt's size and date functions are clamped first. The
 * only shared state is the icon cache and three compiled expressions.
 */
#include "ui/menubar/StatusMenuParts.h"

#include "ui/kit/Symbols.h"
#include "ui/menubar/MenuPalette.h"

#include "engine/MenuPolicyPresentation.h"
#include "system/SystemProxy.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace StatusMenuParts {

LatencyPresentation present(std::optional<int> latency, bool testing, DS::Scheme scheme, const QPalette &palette)
{
    // While testing, the latency is ignored: the text is the testing caption in the secondary
    // colour, and the flag is true.
    if (testing)
        return { StatusMenuTexts::testing, MenuPalette::secondaryLabel(palette), true };
    const std::optional<qint64> ms = latency ? std::optional<qint64>(*latency) : std::nullopt;
    // Widened to qint64 only to fit MenuPalette::latency; an empty latency gets the faint colour.
    return { latencyText(latency), MenuPalette::latency(ms, scheme, palette), false };
}

QIcon latencyIcon(std::optional<int> latency, DS::Scheme scheme, const QPalette &palette)
{
    const std::optional<qint64> ms = latency ? std::optional<qint64>(*latency) : std::nullopt;
    const QColor color = MenuPalette::latency(ms, scheme, palette);
    // A handful of colours for thousands of rows: one image each (main thread only).
    static QHash<QRgb, QIcon> made;
    // Keyed by the colour's ARGB value, so latencies in the same bucket share one icon; e.g. 120
    // ms and 250 ms both reuse the good image.
    if (const auto it = made.constFind(color.rgba()); it != made.cend())
        return *it;
    // 24 pixels at a ratio of 2 make a 12-point icon, with a 6-point dot inset by 3.
    QPixmap pixmap(24, 24);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(3, 3, 6, 6));
    p.end();
    return *made.insert(color.rgba(), QIcon(pixmap));
}

QIcon symbolIcon(const QString &symbol, const QColor &color)
{
    const QString glyph = Symbols::glyph(symbol);
    // An unknown symbol gives a null icon, so the action shows no image.
    if (glyph.isEmpty())
        return {};
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(Symbols::font(16));
    p.setPen(color);
    // 32 pixels at a ratio of 2 make a 16-point square, with the glyph centred in it.
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

quint64 saturatingAdd(quint64 a, quint64 b)
{
    // Compares b with the headroom left above a, so max−1 plus 5 gives max instead of wrapping
    // around.
    return b > std::numeric_limits<quint64>::max() - a ? std::numeric_limits<quint64>::max() : a + b;
}

QString amount(quint64 bytes)
{
    const quint64 largest = quint64(std::numeric_limits<qint64>::max());
    // Clamped to qint64's maximum because formattedDataSize takes a signed count; the result uses
    // one decimal.
    QString text = QLocale().formattedDataSize(qint64(std::min(bytes, largest)), 1, QLocale::DataSizeTraditionalFormat);
    // Qt writes the 1024-based kilobyte as "kB"; the menu's other figures say "KB".
    if (text.endsWith(u" kB"_s))
        text.replace(text.size() - 2, 1, u'K');
    return text;
}

QString expiryDate(quint64 seconds)
{
    // Past the range of a date: the latest second a date can stand for.
    constexpr quint64 latest = quint64(std::numeric_limits<qint64>::max() / 1000);
    // Clamping keeps the seconds within the range a date can stand for; the UTC instant is then
    // shown as a local date.
    const QDate date = QDateTime::fromSecsSinceEpoch(qint64(std::min(seconds, latest)), Qt::UTC).toLocalTime().date();
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    static const QRegularExpression years(u"y+"_s);
    static const QRegularExpression months(u"M+"_s);
    static const QRegularExpression days(u"d+"_s);
    // Widens each run of y, M or d in the locale's short pattern; e.g. "M/d/yy" becomes
    // "MM/dd/yyyy", so years have four digits and months and days two.
    format.replace(years, u"yyyy"_s).replace(months, u"MM"_s).replace(days, u"dd"_s);
    return QLocale().toString(date, format);
}

QString subscriptionInfo(const SubscriptionStatus &s)
{
    std::optional<quint64> used;
    // Used traffic is upload plus download, with a missing download counting as 0. With no upload
    // it is the download alone, and with neither it stays unknown.
    if (s.upload)
        used = saturatingAdd(*s.upload, s.download.value_or(0));
    else if (s.download)
        used = *s.download;
    // A total of 0 counts as absent, so the line then shows only the used amount.
    const std::optional<quint64> total = s.total && *s.total != 0 ? s.total : std::nullopt;
    QStringList parts;
    if (used && total)
        parts << amount(*used) + u" / "_s + amount(*total);
    else if (used)
        parts << StatusMenuTexts::used + amount(*used);
    else
        parts << StatusMenuTexts::trafficUnknown;
    // An expiry of 0 also counts as absent, and no date is shown.
    if (s.expire && *s.expire != 0)
        parts << StatusMenuTexts::expires + expiryDate(*s.expire);
    // The node count always ends the line, after the traffic part and any expiry, all joined by
    // middle dots.
    parts << QString::number(s.nodeCount) + StatusMenuTexts::nodeCount;
    return parts.join(u" · "_s);
}

QList<std::pair<QString, double>> busiestProcesses(const QList<ActiveConnection> &connections, int count)
{
    QHash<QString, quint64> totals;
    QStringList order;
    for (const ActiveConnection &connection : connections) {
        // Connections without a process name are pooled under the shared other-process label.
        const QString name = connection.process.value_or(StatusMenuTexts::otherProcess);
        auto it = totals.find(name);
        if (it == totals.end()) {
            it = totals.insert(name, 0);
            // order records each name once, at its first appearance, to drive the list that is
            // sorted below.
            order << name;
        }
        *it = saturatingAdd(*it, saturatingAdd(connection.rateUp, connection.rateDown));
    }
    QList<std::pair<QString, quint64>> pairs;
    pairs.reserve(order.size());
    for (const QString &name : order)
        pairs.append({ name, totals.value(name) });
    // Sorts by total rate, highest first, and breaks ties by ascending name, so the result does
    // not depend on hash order.
    std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QList<std::pair<QString, double>> result;
    // Keeps at most count entries; a count of 0 or less gives an empty list.
    for (qsizetype i = 0; i < pairs.size() && i < count; ++i)
        result.append({ pairs.at(i).first, double(pairs.at(i).second) });
    return result;
}

namespace {

// e.g. host ::1 with port 7890 gives [::1]:7890, and a host already in brackets is kept as it is.
QString address(const SystemProxy::Endpoint &endpoint)
{
    // An IPv6 literal keeps its colons apart from the port, never bracketed twice.
    const QString host = endpoint.host.contains(u':') && !endpoint.host.startsWith(u'[')
        ? u"["_s + endpoint.host + u"]"_s
        : endpoint.host;
    return host + u":"_s + QString::number(endpoint.port);
}

} // namespace

std::optional<QString> terminalProxyCommand(const ConfigSummary &summary)
{
    QStringList parts;
    if (const std::optional<SystemProxy::Endpoint> http = SystemProxy::split(summary.httpListen)) {
        parts << u"https_proxy=http://"_s + address(*http);
        parts << u"http_proxy=http://"_s + address(*http);
    }
    if (const std::optional<SystemProxy::Endpoint> socks = SystemProxy::split(summary.socksListen))
        parts << u"all_proxy=socks5://"_s + address(*socks);
    if (parts.isEmpty())
        return std::nullopt;
    return u"export "_s + parts.join(u' ');
}

QStringList globalTestList(const QString &selected, const QStringList &options)
{
    QStringList names;
    // The selected name comes first, then the options in order, with duplicates dropped; e.g.
    // selected B with options A, B, C gives B, A, C.
    for (const QString &name : QStringList { selected } + options)
        if (!names.contains(name))
            names << name;
    return names;
}

} // namespace StatusMenuParts

#include "ui/menubar/MenuBarAction.h"

#include "Platform/Localization.h"

#include <QMenu>

namespace StatusMenuParts {

MenuBarAction *addAction(QMenu *menu, const QString &title, const QString &key, std::function<void()> handler, bool enabled)
{
    // The key is lowercased and the untranslated title goes to the action, while the visible text
    // is the translation.
    auto *action = new MenuBarAction(title, key.toLower(), std::move(handler), menu);
    action->setText(Localization::translate(title));
    action->setEnabled(enabled);
    menu->addAction(action);
    return action;
}

QAction *addPlain(QMenu *menu, const QString &title, bool enabled)
{
    auto *action = new QAction(Localization::translate(title), menu);
    action->setEnabled(enabled);
    menu->addAction(action);
    return action;
}

QAction *addSubmenu(QMenu *menu, QMenu *submenu, const QString &title, bool enabled)
{
    // The submenu keeps the untranslated title, while addPlain gives the parent item the
    // translated text.
    submenu->setTitle(title);
    QAction *action = addPlain(menu, title, enabled);
    action->setMenu(submenu);
    return action;
}

} // namespace StatusMenuParts

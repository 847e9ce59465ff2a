/*
 * Rewrites shown text so that another desktop's keys, programs and settings read as their Linux
 * counterparts. The constructor fills one list of literal rows, each marked Chinese or English,
 * with the install folder substituted wherever the applications folder is named, then sorts it.
 * apply picks one language per text and runs that language's rows in list order, each over the
 * previous row's output. It replaces case-sensitive occurrences and adjusts the spaces where Han
 * and Latin text meet around a replacement.
 */
#include "PlatformWords.h"

#include <algorithm>

namespace {

bool isHan(QChar c)
{
    // Only the basic CJK Unified Ideographs block counts, so CJK punctuation and extension
    // ideographs neither pick the Chinese rows nor trigger spacing.
    return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
}

bool isAsciiWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool holdsHan(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isHan);
}

// Shortcut symbols: replaced as they are, no spacing rules.
bool isKeySymbolRow(const QString &from)
{
    return from == u"⌘" || from == u"⌥" || from == u"⇧";
}

} // namespace

PlatformWords::PlatformWords(const QString &installLocation)
{
    const auto zh = [this](const char16_t *from, QString to) {
        m_rows.push_back({QString::fromUtf16(from), std::move(to), false});
    };
    const auto en = [this](const char16_t *from, QString to) {
        m_rows.push_back({QString::fromUtf16(from), std::move(to), true});
    };
    const auto s = [](const char16_t *t) { return QString::fromUtf16(t); };

    zh(u"系统设置 › 通用 › 登录项与扩展", s(u"系统设置 › 自动启动"));
    zh(u"通用 → 登录项与扩展", s(u"自动启动"));
    zh(u"「应用程序」文件夹", installLocation);
    zh(u"应用程序文件夹", installLocation);
    zh(u"Network Extension", s(u"增强模式隧道服务"));
    zh(u"系统扩展", s(u"辅助服务"));
    zh(u"登录项", s(u"自动启动项"));
    zh(u"Finder", s(u"文件管理器"));
    // A process-name rule's example: a browser's executable name on Linux.
    zh(u"例如 Safari", s(u"例如 firefox"));
    zh(u"macOS", s(u"系统"));
    zh(u"Mac", s(u"系统"));
    zh(u"Palvex.app", s(u"Palvex"));
    zh(u"Dock 图标", s(u"任务栏入口"));
    zh(u"Dock", s(u"任务栏"));
    zh(u"菜单栏", s(u"系统托盘"));
    // A panel's tray may sit at any edge of the screen.
    zh(u"顶部状态栏", s(u"系统托盘"));
    zh(u"屏幕顶部", s(u"系统托盘"));

    en(u"System Settings › General › Login Items & Extensions", s(u"System Settings › Autostart"));
    en(u"the Applications folder", installLocation);
    en(u"Applications folder", installLocation);
    en(u"Network Extension", s(u"enhanced-mode tunnel service"));
    en(u"system extension", s(u"helper service"));
    en(u"System Extension", s(u"Helper Service"));
    en(u"Login Items", s(u"Autostart Entries"));
    en(u"login item", s(u"autostart entry"));
    en(u"Finder", s(u"file manager"));
    en(u"e.g. Safari", s(u"e.g. firefox"));
    en(u"macOS", s(u"the system"));
    en(u"Mac", s(u"computer"));
    en(u"Palvex.app", s(u"Palvex"));
    en(u"Dock Icon", s(u"Taskbar Entry"));
    en(u"Dock", s(u"taskbar"));
    en(u"menu bar", s(u"system tray"));
    en(u"Menu Bar", s(u"System Tray"));
    en(u"at the top of the screen", s(u"in the system tray"));

    // The three key symbols go into both languages, since apply only uses rows of the text's
    // language.
    for (const bool english : {false, true}) {
        m_rows.push_back({s(u"⌘"), s(u"Ctrl+"), english});
        m_rows.push_back({s(u"⌥"), s(u"Alt+"), english});
        m_rows.push_back({s(u"⇧"), s(u"Shift+"), english});
    }
    // A longer phrase must win over a word inside it ("Mac" in "macOS" is safe by case, but
    // "登录项" lies inside "登录项与扩展").
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const Row &a, const Row &b) {
        // Ties in length keep their written order, and lengths are counted in UTF-16 units.
        if (a.english != b.english)
            return a.english < b.english;
        return a.from.size() > b.from.size();
    });
}

QString PlatformWords::apply(const QString &text) const
{
    if (text.isEmpty())
        return text;
    // The language is chosen once from the incoming text and is not re-checked after replacements.
    const bool english = !holdsHan(text);
    QString out = text;
    for (const Row &row : m_rows) {
        // Later rows see earlier replacements, so in Chinese text the Dock icon phrase is already
        // gone by the time the shorter Dock row runs.
        if (row.english != english || !out.contains(row.from))
            continue;
        const bool symbol = isKeySymbolRow(row.from);
        // Word boundaries are checked only at ends that are ASCII letters or digits; the key
        // symbols have none, so ⌘Q simply becomes Ctrl+Q.
        const bool latinFrom = isAsciiWordChar(row.from.front()) || isAsciiWordChar(row.from.back());
        QString result;
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = out.indexOf(row.from, from);
            if (at < 0)
                break;
            const qsizetype end = at + row.from.size();
            // A Latin word only as a whole word ("Mac" never inside "Machine").
            if (latinFrom && ((isAsciiWordChar(row.from.front()) && at > 0 && isAsciiWordChar(out[at - 1]))
                              || (isAsciiWordChar(row.from.back()) && end < out.size() && isAsciiWordChar(out[end])))) {
                // The rejected match is copied unchanged and the search resumes past it, so it is
                // never retried.
                result += QStringView(out).mid(from, end - from);
                from = end;
                continue;
            }
            QString before = out.mid(from, at - from);
            qsizetype next = end;
            // Key symbols and an empty target, such as an empty install location, are replaced
            // with no spacing.
            if (!symbol && !row.to.isEmpty()) {
                const bool toHanStart = isHan(row.to.front());
                const bool toHanEnd = isHan(row.to.back());
                // Spaces that only separated a Latin word from Han text go with it.
                if (toHanStart) {
                    // Example: in 打开 Finder 查看 the Han target loses the space before it, as Han
                    // precedes that space, and the space after it, as Han follows, giving
                    // 打开文件管理器查看.
                    qsizetype k = before.size();
                    while (k > 0 && before[k - 1] == u' ')
                        --k;
                    // When the gap is empty or only spaces, the last character already written
                    // stands in for the one before the match.
                    const QChar prev = k > 0 ? before[k - 1] : (result.isEmpty() ? QChar() : result.back());
                    if (k < before.size() && isHan(prev))
                        before.truncate(k);
                    else if (k == 0 && k < before.size() && isHan(prev))
                        before.clear();
                }
                qsizetype k = end;
                while (k < out.size() && out[k] == u' ')
                    ++k;
                // k > end requires at least one space to drop; spaces not followed by Han stay.
                if (toHanEnd && k > end && k < out.size() && isHan(out[k]))
                    next = k;
                // Latin text put next to Han text gets one separating space.
                const QChar prev = !before.isEmpty() ? before.back() : (result.isEmpty() ? QChar() : result.back());
                // Example: 将Palvex.app拖入 gets a space on each side of the Latin target, giving 将
                // Palvex 拖入.
                if (!toHanStart && isHan(prev))
                    before += u' ';
                result += before;
                result += row.to;
                if (!toHanEnd && next < out.size() && isHan(out[next]))
                    result += u' ';
            } else {
                result += before;
                result += row.to;
            }
            from = next;
        }
        result += QStringView(out).mid(from);
        out = std::move(result);
    }
    return out;
}

#include "Localizer.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kPartSeparator = QStringLiteral(" · ");

// The length of the placeholder at `at`, else 0: "%@", "%d", "%lld", "%.2f" … ; positional forms
// are not placeholders. Scanned by hand: the table is built at every start, where a regular
// expression's first match compiles it to machine code.
qsizetype placeholderAt(QStringView text, qsizetype at)
{
    if (at >= text.size() || text[at] != u'%')
        return 0;
    const QStringView rest = text.sliced(at + 1);
    for (const QStringView form : { u"@", u"lld", u"ld", u"d", u"u", u"llu", u"f" })
        if (rest.startsWith(form))
            return 1 + form.size();
    if (rest.startsWith(u'.')) {
        qsizetype end = 1;
        while (end < rest.size() && rest[end] >= u'0' && rest[end] <= u'9')
            ++end;
        if (end > 1 && end < rest.size() && rest[end] == u'f')
            return 1 + end + 1;
    }
    return 0;
}

// The placeholders of `text` from left to right, as [start, end) pairs; "%%" is not special here.
std::vector<std::pair<qsizetype, qsizetype>> placeholders(QStringView text)
{
    std::vector<std::pair<qsizetype, qsizetype>> found;
    for (qsizetype i = text.indexOf(u'%'); i >= 0; i = text.indexOf(u'%', i)) {
        if (const qsizetype length = placeholderAt(text, i)) {
            found.emplace_back(i, i + length);
            i += length;
        } else {
            ++i;
        }
    }
    return found;
}

// Splits at every "%%" and at every placeholder, "%%" first: "%%d" is a percent sign and a "d".
struct KeyPiece {
    QString literal; // with "%%" already turned into "%"
    bool placeholderAfter;
};

std::vector<KeyPiece> splitKey(const QString &key)
{
    std::vector<KeyPiece> pieces;
    QString literal;
    qsizetype i = 0;
    while (i < key.size()) {
        if (key[i] == u'%' && i + 1 < key.size() && key[i + 1] == u'%') {
            literal += u'%';
            i += 2;
            continue;
        }
        if (const qsizetype length = placeholderAt(key, i)) {
            pieces.push_back({literal, true});
            literal.clear();
            i += length;
            continue;
        }
        literal += key[i];
        ++i;
    }
    pieces.push_back({literal, false});
    return pieces;
}

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

Localizer::Localizer(bool english, StringsFile::Entries entries, PlatformWords words)
    : m_english(english), m_entries(english ? std::move(entries) : StringsFile::Entries{}),
      m_words(std::move(words))
{
}

Localizer::Localizer(bool english, std::function<StringsFile::Entries()> load, PlatformWords words)
    : m_english(english), m_load(english ? std::move(load) : nullptr), m_words(std::move(words))
{
}

bool Localizer::holdsCJK(QStringView text)
{
    for (const char32_t c : text.toUcs4()) {
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF))
            return true;
    }
    return false;
}

QString Localizer::translate(const QString &text)
{
    if (!m_english || text.isEmpty() || !holdsCJK(text))
        return m_words.apply(text);
    QString result;
    {
        QMutexLocker locker(&m_lock);
        buildLocked();
        const auto hit = m_cache.constFind(text);
        if (hit != m_cache.cend()) {
            result = *hit;
        } else {
            result = lookup(text);
            if (m_cache.size() > cacheLimit)
                m_cache.clear();
            m_cache.insert(text, result);
        }
    }
    return m_words.apply(result);
}

QString Localizer::translateKey(const QString &key)
{
    if (!m_english)
        return m_words.apply(key);
    QMutexLocker locker(&m_lock);
    buildLocked();
    const QString result = m_table.value(key, key);
    locker.unlock();
    return m_words.apply(result);
}

void Localizer::prepare()
{
    QMutexLocker locker(&m_lock);
    buildLocked();
}

qsizetype Localizer::cacheSize() const
{
    QMutexLocker locker(&m_lock);
    return m_cache.size();
}

qsizetype Localizer::templateCount() const
{
    QMutexLocker locker(&m_lock);
    const_cast<Localizer *>(this)->buildLocked();
    return qsizetype(m_templates.size());
}

void Localizer::buildLocked()
{
    if (m_built)
        return;
    m_built = true;
    if (!m_english)
        return;
    if (m_load) {
        m_entries = m_load();
        m_load = nullptr;
    }
    for (const auto &[key, value] : m_entries)
        m_table.insert(key, value);
    // Each line of a multi-line entry also stands on its own; keys already there are kept, and
    // file order decides between two entries that offer the same line.
    QStringList keys; // file order, then derived lines in the order they were added
    for (const auto &[key, value] : m_entries)
        keys.push_back(key);
    for (const auto &[key, value] : m_entries) {
        if (!key.contains(u'\n'))
            continue;
        const QStringList keyLines = key.split(u'\n');
        const QStringList valueLines = value.split(u'\n');
        if (keyLines.size() != valueLines.size())
            continue;
        for (qsizetype i = 0; i < keyLines.size(); ++i) {
            if (!keyLines[i].isEmpty() && !m_table.contains(keyLines[i])) {
                m_table.insert(keyLines[i], valueLines[i]);
                keys.push_back(keyLines[i]);
            }
        }
    }
    // Templates from the finished table, heaviest first; equal weights keep the order of `keys`.
    for (const QString &key : std::as_const(keys)) {
        // Chinese text or punctuation: "%@ ms" is no template, "「%@」" is.
        if (!key.contains(u'%') || !holdsCJK(key))
            continue;
        const std::vector<KeyPiece> pieces = splitKey(key);
        QString pattern = QStringLiteral("^");
        for (const KeyPiece &piece : pieces) {
            pattern += QRegularExpression::escape(piece.literal);
            if (piece.placeholderAfter)
                pattern += QStringLiteral("(.+?)");
        }
        pattern += QStringLiteral("\\z");
        // Escaped literals and lazy groups always make a valid pattern: it is compiled when a text
        // first gets past the template's head and tail (compiling all of them here took longer
        // than the rest of the table).
        QRegularExpression regex(pattern, QRegularExpression::DotMatchesEverythingOption
                                              | QRegularExpression::UseUnicodePropertiesOption);
        QString stripped;
        qsizetype kept = 0;
        for (const auto &[start, end] : placeholders(key)) {
            stripped += QStringView(key).sliced(kept, start - kept);
            kept = end;
        }
        stripped += QStringView(key).sliced(kept);
        m_templates.push_back({std::move(regex), m_table.value(key), graphemeCount(stripped), pieces.front().literal,
                               pieces.back().literal});
    }
    std::stable_sort(m_templates.begin(), m_templates.end(),
                     [](const Template &a, const Template &b) { return a.weight > b.weight; });
}

QString Localizer::lookup(const QString &text) const
{
    if (const auto hit = m_table.constFind(text); hit != m_table.cend())
        return *hit;
    if (text.contains(u'\n')) {
        QStringList lines = text.split(u'\n');
        for (QString &line : lines)
            line = lookup(line);
        return lines.join(u'\n');
    }
    if (text.contains(kPartSeparator)) {
        const QStringList parts = text.split(kPartSeparator);
        QStringList translated;
        bool changed = false;
        for (const QString &part : parts) {
            translated.push_back(lookup(part));
            changed = changed || translated.back() != part;
        }
        if (changed)
            return translated.join(kPartSeparator);
    }
    for (const Template &t : m_templates) {
        if (!text.startsWith(t.head) || !text.endsWith(t.tail))
            continue;
        const QRegularExpressionMatch m = t.regex.match(text);
        if (!m.hasMatch())
            continue;
        QStringList captures;
        for (int i = 1; i <= m.lastCapturedIndex(); ++i) {
            const QString captured = m.captured(i);
            captures.push_back(holdsCJK(captured) ? lookup(captured) : captured);
        }
        return fill(t.value, captures);
    }
    return framed(text);
}

QString Localizer::framed(const QString &text) const
{
    // A known text inside framing without CJK (the daemon's "uid 1000: " before its messages, a
    // remark after them): the framing stays as it is, the text within is translated.
    qsizetype first = 0;
    while (first < text.size() && !holdsCJK(QStringView(text).sliced(first, 1)))
        ++first;
    qsizetype end = text.size();
    while (end > first && !holdsCJK(QStringView(text).sliced(end - 1, 1)))
        --end;
    if (first == text.size() || (first == 0 && end == text.size()))
        return text;
    for (const auto &[from, to] : { std::pair { first, text.size() }, std::pair { first, end }, std::pair { qsizetype(0), end } }) {
        if (from == 0 && to == text.size())
            continue;
        const QString inner = text.sliced(from, to - from);
        const QString translated = lookup(inner);
        if (translated != inner)
            return text.left(from) + translated + text.sliced(to);
    }
    return text;
}

QString Localizer::fill(const QString &value, const QStringList &captures)
{
    // "{node|nodes}" in a value: the first form after a count of exactly 1, the second otherwise
    // (the count is the nearest placeholder before it that is a whole number).
    static const QRegularExpression forms(QStringLiteral("\\{([^{}|]*)\\|([^{}|]*)\\}"));
    std::optional<bool> one;
    auto literal = [&](QStringView text) {
        QString out;
        qsizetype at = 0;
        auto matches = forms.globalMatch(text);
        while (matches.hasNext()) {
            const auto m = matches.next();
            out += text.mid(at, m.capturedStart() - at);
            out += one.value_or(false) ? m.capturedView(1) : m.capturedView(2);
            at = m.capturedEnd();
        }
        out += text.mid(at);
        return out;
    };
    QString result;
    qsizetype index = 0;
    qsizetype last = 0;
    for (const auto &[start, end] : placeholders(value)) {
        result += literal(QStringView(value).mid(last, start - last));
        if (index < captures.size()) {
            result += captures[index];
            bool whole = false;
            const qlonglong count = captures[index].toLongLong(&whole);
            if (whole)
                one = count == 1;
        }
        ++index;
        last = end;
    }
    result += literal(QStringView(value).mid(last));
    result.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return result;
}

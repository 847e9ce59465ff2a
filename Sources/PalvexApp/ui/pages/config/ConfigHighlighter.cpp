/*
 * Colours a text document by setting each block's layout formats directly. Every contents change
 * resets the touched blocks and colours up to eagerLines of them at once; any other block is
 * coloured when colour() is called for it before painting. A block counts as done while its user
 * state equals the current generation, so bumping the generation in setScheme makes every block
 * read as uncoloured. formats() turns the rule of one line into format ranges.
 */
#include "ConfigHighlighter.h"

#include "Platform/Text.h"

#include <QScopedValueRollback>
#include <QTextCharFormat>
#include <QTextDocument>

#include <limits>

ConfigHighlighter::LineRule ConfigHighlighter::rule(QStringView line)
{
    const QStringView trimmed = Text::trimSpacesAndTabs(line);
    if (trimmed.startsWith(u'#') || trimmed.startsWith(u';') || trimmed.startsWith(u"//"))
        return { LineRule::comment, -1 };
    if (trimmed.startsWith(u'[') && trimmed.endsWith(u']'))
        return { LineRule::header, -1 };
    // '=' wins over ',' anywhere on the line: "a,b=c" gives separator 3 and key "a,b". Offsets
    // come from the untrimmed line so they match positions in the block's text.
    qsizetype separator = line.indexOf(u'=');
    if (separator < 0)
        separator = line.indexOf(u',');
    if (separator < 0)
        return {};
    return { LineRule::keyValue, separator };
}

QFont ConfigHighlighter::bodyFont()
{
    QFont font(DS::monospacedFamily());
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13); // 12.5 logical pixels, rounded the way the code token is
    return font;
}

QFont ConfigHighlighter::strongFont()
{
    QFont font = bodyFont();
    font.setWeight(QFont::DemiBold);
    return font;
}

ConfigHighlighter::ConfigHighlighter(QTextDocument *document) : QObject(document), m_document(document)
{
    connect(document, &QTextDocument::contentsChange, this, &ConfigHighlighter::contentsChanged);
    contentsChanged(0, 0, document->characterCount());
}

void ConfigHighlighter::setScheme(DS::Scheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    // After the largest int the number wraps back to 1 instead of overflowing, so it stays
    // positive and never equals the -1 that an edit leaves.
    m_generation = m_generation == std::numeric_limits<int>::max() ? 1 : m_generation + 1;
}

void ConfigHighlighter::contentsChanged(int from, int, int added)
{
    // colour() calls markContentsDirty, which can report a change back here; the flag keeps that
    // call from resetting the block just coloured.
    if (m_changing)
        return;
    const QScopedValueRollback<bool> changing(m_changing, true);
    // The edited lines lose their colours; the first few get them back now.
    QTextBlock block = m_document->findBlock(from);
    // Only the added length matters: removed text no longer has blocks, so the range runs from the
    // edit's start to the end of what was inserted.
    const QTextBlock last = m_document->findBlock(from + added);
    for (int done = 0; block.isValid(); block = block.next(), ++done) {
        // -1 never equals a generation, so coloured() is false until colour() runs again.
        block.setUserState(-1);
        if (done < eagerLines)
            colour(block);
        if (block == last)
            break;
    }
}

void ConfigHighlighter::colour(const QTextBlock &block)
{
    if (!block.isValid() || coloured(block))
        return;
    QTextBlock target = block;
    // Marked before the comparison below, so a line whose formats already match still counts as
    // coloured.
    target.setUserState(m_generation);
    QTextLayout *layout = block.layout();
    QList<QTextLayout::FormatRange> ranges = formats(block.text());
    // Text being composed by an input method sits inside the layout's text, not the block's.
    if (const int preedit = int(layout->preeditAreaText().size()); preedit > 0) {
        const int at = layout->preeditAreaPosition();
        for (QTextLayout::FormatRange &range : ranges) {
            if (range.start >= at)
                range.start += preedit;
            else if (range.start + range.length >= at)
                range.length += preedit;
        }
    }
    // Identical formats return early, which spares a relayout and repaint.
    if (ranges == layout->formats())
        return;
    layout->setFormats(ranges);
    m_document->markContentsDirty(block.position(), block.length());
}

QList<QTextLayout::FormatRange> ConfigHighlighter::formats(const QString &text) const
{
    QList<QTextLayout::FormatRange> out;
    // Empty ranges are dropped; a line starting with "=" has separator 0 and no key range.
    const auto add = [&](qsizetype start, qsizetype length, const QTextCharFormat &format) {
        if (length > 0)
            out.append({ int(start), int(length), format });
    };
    const LineRule line = rule(text);
    switch (line.kind) {
    case LineRule::plain:
        break;
    case LineRule::comment: {
        QTextCharFormat format;
        format.setForeground(DS::color(DS::ColorToken::ink3, m_scheme));
        add(0, text.size(), format);
        break;
    }
    case LineRule::header: {
        QTextCharFormat format;
        format.setForeground(DS::color(DS::ColorToken::accent, m_scheme));
        format.setFontWeight(QFont::DemiBold);
        add(0, text.size(), format);
        break;
    }
    case LineRule::keyValue: {
        QTextCharFormat key;
        key.setFontWeight(QFont::DemiBold);
        add(0, line.separator, key);
        QTextCharFormat value;
        value.setForeground(DS::color(DS::ColorToken::ink2, m_scheme));
        // The value range starts at the separator, so the "=" or "," takes the value colour.
        add(line.separator, text.size() - line.separator, value);
        break;
    }
    }
    return out;
}

#include "ConfigHighlighter.h"

#include "Platform/Text.h"

#include <QTextCharFormat>

ConfigHighlighter::LineRule ConfigHighlighter::rule(QStringView line)
{
    const QStringView trimmed = Text::trimSpacesAndTabs(line);
    if (trimmed.startsWith(u'#') || trimmed.startsWith(u';') || trimmed.startsWith(u"//"))
        return { LineRule::comment, -1 };
    if (trimmed.startsWith(u'[') && trimmed.endsWith(u']'))
        return { LineRule::header, -1 };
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

ConfigHighlighter::ConfigHighlighter(QTextDocument *document) : QSyntaxHighlighter(document) { }

void ConfigHighlighter::setScheme(DS::Scheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    rehighlight();
}

void ConfigHighlighter::highlightBlock(const QString &text)
{
    const LineRule line = rule(text);
    switch (line.kind) {
    case LineRule::plain:
        return;
    case LineRule::comment: {
        QTextCharFormat format;
        format.setForeground(DS::color(DS::ColorToken::ink3, m_scheme));
        setFormat(0, int(text.size()), format);
        return;
    }
    case LineRule::header: {
        QTextCharFormat format;
        format.setForeground(DS::color(DS::ColorToken::accent, m_scheme));
        format.setFontWeight(QFont::DemiBold);
        setFormat(0, int(text.size()), format);
        return;
    }
    case LineRule::keyValue: {
        QTextCharFormat key;
        key.setFontWeight(QFont::DemiBold);
        setFormat(0, int(line.separator), key);
        QTextCharFormat value;
        value.setForeground(DS::color(DS::ColorToken::ink2, m_scheme));
        setFormat(int(line.separator), int(text.size() - line.separator), value);
        return;
    }
    }
}

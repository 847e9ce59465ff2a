// The colouring of a profile in the text editor, line by line: comments, section headers, and
// the key and value of every other line that has a separator. Only the look changes: the text,
// its undo history and the file are never touched.
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QStringView>
#include <QSyntaxHighlighter>

class ConfigHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // What one line is. For a key line, `separator` is the offset of the first "=" (else of the
    // first ","): the key is everything before it, the value the separator and what follows.
    struct LineRule {
        enum Kind { plain, comment, header, keyValue };
        Kind kind = plain;
        qsizetype separator = -1;
        bool operator==(const LineRule &) const = default;
    };
    // A line without its terminator; blanks around it are tabs and space separators only.
    static LineRule rule(QStringView line);

    // The editor's fonts: the body, and the semibold one of keys and headers.
    static QFont bodyFont();
    static QFont strongFont();

    explicit ConfigHighlighter(QTextDocument *document);
    // The colours follow the window's scheme: a change recolours the whole text.
    void setScheme(DS::Scheme scheme);
    DS::Scheme scheme() const { return m_scheme; }

protected:
    void highlightBlock(const QString &text) override;

private:
    DS::Scheme m_scheme = DS::Scheme::light;
};

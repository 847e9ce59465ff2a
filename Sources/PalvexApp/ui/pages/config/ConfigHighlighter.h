// The colouring of a profile in the text editor, line by line: comments, section headers, and
// the key and value of every other line that has a separator. Only the look changes: the text,
// its undo history and the file are never touched.
// A profile may hold tens of thousands of lines, and colouring one costs a layout of it: an edit
// colours the first lines it touched at once and leaves the rest to be coloured when they are
// shown (the editor colours what it is about to paint). A line's user state says whether it has
// the colours of the current scheme.
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QObject>
#include <QStringView>
#include <QTextBlock>
#include <QTextLayout>

class QTextDocument;

class ConfigHighlighter : public QObject {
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

    // Lines an edit colours at once (from its first line); the others wait until shown.
    static constexpr int eagerLines = 64;

    // Parented to the document.
    explicit ConfigHighlighter(QTextDocument *document);
    // The colours follow the window's scheme: a change leaves every line to be coloured anew.
    void setScheme(DS::Scheme scheme);
    DS::Scheme scheme() const { return m_scheme; }

    // Gives `block` the colours of its text in the current scheme, unless it has them.
    void colour(const QTextBlock &block);
    bool coloured(const QTextBlock &block) const { return block.userState() == m_generation; }
    // The formats a line of this text gets.
    QList<QTextLayout::FormatRange> formats(const QString &text) const;

private:
    void contentsChanged(int from, int removed, int added);

    QTextDocument *m_document;
    DS::Scheme m_scheme = DS::Scheme::light;
    // A block whose user state equals this has its colours; the next scheme takes a new number.
    int m_generation = 1;
    bool m_changing = false;
};

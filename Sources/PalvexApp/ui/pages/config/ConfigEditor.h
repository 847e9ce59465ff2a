// The plain-text editor of a profile: line numbers in a 40-px ruler, the line colouring, and one
// line marked as faulty (a tint that lives outside the text and its undo history). It shows,
// edits and marks; it never parses, checks or saves. Every line the user did not edit comes back
// as it was given, line end included (CR LF, a lone CR, U+2029 …); a line the user adds takes the
// text's first line end. A line too long to lay out at once (a pasted blob of a megabyte) is shown
// folded, its start and end around a mark, and kept as written: edits that would touch it are
// refused, while the rest of the text stays editable.
#pragma once

#include "EditorPlace.h"

#include <QList>
#include <QPlainTextEdit>
#include <QRectF>
#include <QTextBlock>

#include <optional>

class ConfigHighlighter;
class ConfigEditor;

class LineNumberRuler : public QWidget {
    Q_OBJECT
public:
    static constexpr int thickness = 40;
    static constexpr int trailingGap = 8;

    // One line of text: its 1-based number and the rectangle of its first fragment in the
    // editor's viewport. A wrapped line has one marker; the empty line after a final line break
    // has its own.
    struct Marker {
        int number = 0;
        QRectF rect;
    };
    static QList<Marker> markers(const ConfigEditor &editor);
    // Only the markers that show in the viewport.
    static QList<Marker> visibleMarkers(const ConfigEditor &editor);

    explicit LineNumberRuler(ConfigEditor *editor);
    std::optional<qint64> errorLine() const { return m_errorLine; }
    void setErrorLine(std::optional<qint64> line);
    static QFont numberFont(bool strong);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    ConfigEditor *m_editor;
    std::optional<qint64> m_errorLine;
};

class ConfigEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    // Lines longer than this many UTF-16 units are shown folded: this many first and last units.
    static constexpr qsizetype foldAbove = 8000;
    static constexpr qsizetype foldedHead = 1200;
    static constexpr qsizetype foldedTail = 300;
    static constexpr QStringView foldMark = u" \u2026 ";

    explicit ConfigEditor(QWidget *parent = nullptr);
    ~ConfigEditor() override;

    // The text as the file would hold it.
    QString text() const { return m_text; }
    // Shows another text; one equal to text() is left alone, so the caret, the selection and the
    // undo history survive the page's own updates.
    void setText(const QString &text);

    // The 1-based line to mark (none, 0 or less: no mark). A new number tints that line, puts the
    // caret at its start and scrolls it into view; the number it holds already changes nothing.
    std::optional<qint64> errorLine() const { return m_errorLine; }
    void setErrorLine(std::optional<qint64> line);
    // The tinted range (start, length), if any.
    std::optional<std::pair<int, int>> markedRange() const;

    // A block's rectangle in the viewport, and the first block shown.
    QRectF blockRect(const QTextBlock &block) const { return blockBoundingGeometry(block).translated(contentOffset()); }
    QTextBlock firstShownBlock() const { return firstVisibleBlock(); }

    // The lines shown folded now.
    int foldedLineCount() const;

    // Where the view stands, and putting it back: the caret and selection at once (clamped to the
    // text), the scroll position once the viewport has its size; it outranks a marked line's reveal.
    EditorPlace place() const;
    void setPlace(const EditorPlace &place);

    LineNumberRuler *ruler() const { return m_ruler; }
    ConfigHighlighter *highlighter() const { return m_highlighter; }

Q_SIGNALS:
    // After each edit of the user (typing, pasting, undo): the whole text.
    void textEdited(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // What an edit at the caret takes away: nothing (typing, pasting), the character before or
    // after it, or as much as the caret's line (cutting, deleting to the line's end).
    enum class Edit { insert, backward, forward, line };
    bool editTouchesFold(Edit edit) const;
    // Whether removing [from, to) and inserting at `from` would change a folded line or join it to
    // another.
    bool touchesFold(int from, int to) const;

    // Lays `text` into the editor's document.
    void replaceText(const QString &text);
    // Takes over the document a closed editor kept, if it holds `text`.
    bool takeKept(const QString &text);
    void userEdited();
    QString composeText() const;
    void markError();
    // The colours follow the scheme of the window the editor is in now.
    void followScheme();
    // Colours the lines in view that lack their colours.
    void colourShown();
    // Scrolls to the caret, or to a place put back, once the viewport has its size.
    void revealCaret();

    QString m_text;
    QString m_terminator = QStringLiteral("\n");
    int m_folds = 0; // lines folded by the last setText
    bool m_replacing = false;
    // A caret placed by a mark is scrolled into view from where the view was then, again at each
    // resize until the editor was first painted (the layout settles in steps).
    bool m_revealPending = false;
    int m_revealFrom = 0;
    // A place put back whose scroll position waits, like a reveal, for the first paint.
    std::optional<EditorPlace> m_placePending;
    std::optional<qint64> m_errorLine;
    std::optional<std::pair<int, int>> m_marked;
    ConfigHighlighter *m_highlighter = nullptr;
    LineNumberRuler *m_ruler = nullptr;
};

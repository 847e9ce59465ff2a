#include "ConfigEditor.h"

#include "ConfigHighlighter.h"

#include "ui/kit/DesignSystem.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <memory>

namespace {

// What a block stood for when its text was given: the line as written, the text it was shown as
// (the same, or the cut-down form of a folded line) and the line end; a block the user made has
// none. While the block still shows that text, the line as written is what it gives back.
class LineSource final : public QTextBlockUserData {
public:
    LineSource(QString original, QString shown, QString ending, bool folded)
        : original(std::move(original)), shown(std::move(shown)), ending(std::move(ending)), folded(folded)
    {
    }
    QString original;
    QString shown;
    QString ending;
    bool folded;
};

const LineSource *sourceOf(const QTextBlock &block)
{
    return static_cast<const LineSource *>(block.userData());
}

bool isFolded(const QTextBlock &block)
{
    const LineSource *source = sourceOf(block);
    return source && source->folded && block.text() == source->shown;
}

struct SplitText {
    QStringList lines;
    QStringList endings;
};

// The characters the text document starts a new block at, besides "\n" and "\r": the paragraph
// separator and the two frame marks. U+2028 and the rest stay inside a line.
bool breaksBlock(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// Lines and their ends ("\r\n", or any one block-breaking character); the last line has none, so
// "a\n" is "a" and "".
SplitText split(const QString &text)
{
    // The common endings are shared, not made anew for each of a large profile's lines.
    static const QString lf = QStringLiteral("\n");
    static const QString crlf = QStringLiteral("\r\n");
    SplitText out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!breaksBlock(c))
            continue;
        out.lines.append(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out.endings.append(crlf);
            ++i;
        } else {
            out.endings.append(c == u'\n' ? lf : QString(c));
        }
        start = i + 1;
    }
    out.lines.append(text.sliced(start));
    out.endings.append(QString());
    return out;
}

// A line too long to lay out at once is shown as its start, a mark and its end, never cut inside
// a surrogate pair.
QString folded(const QString &line)
{
    qsizetype head = ConfigEditor::foldedHead;
    if (line[head - 1].isHighSurrogate())
        --head;
    qsizetype tail = line.size() - ConfigEditor::foldedTail;
    if (line[tail].isLowSurrogate())
        ++tail;
    return line.first(head) + ConfigEditor::foldMark + line.sliced(tail);
}

} // namespace

LineNumberRuler::LineNumberRuler(ConfigEditor *editor) : QWidget(editor), m_editor(editor)
{
    setObjectName(QStringLiteral("lineNumberRuler"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LineNumberRuler::setErrorLine(std::optional<qint64> line)
{
    if (line == m_errorLine)
        return;
    m_errorLine = line;
    update();
}

QFont LineNumberRuler::numberFont(bool strong)
{
    QFont font(DS::monospacedFamily());
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11); // 10.5 logical pixels
    font.setWeight(strong ? QFont::DemiBold : QFont::Normal);
    return font;
}

namespace {

QList<LineNumberRuler::Marker> collect(const ConfigEditor &editor, bool visibleOnly)
{
    QList<LineNumberRuler::Marker> out;
    const int viewportHeight = editor.viewport()->height();
    QTextBlock block = visibleOnly ? editor.firstShownBlock() : editor.document()->begin();
    for (; block.isValid(); block = block.next()) {
        const QRectF rect = editor.blockRect(block);
        if (visibleOnly && rect.top() > viewportHeight)
            break;
        QRectF line = rect;
        if (const QTextLayout *text = block.layout(); text && text->lineCount() > 0) {
            const QTextLine first = text->lineAt(0);
            line = QRectF(rect.left(), rect.top() + first.y(), rect.width(), first.height());
        }
        out.append({ block.blockNumber() + 1, line });
    }
    return out;
}

} // namespace

QList<LineNumberRuler::Marker> LineNumberRuler::markers(const ConfigEditor &editor)
{
    return collect(editor, false);
}

QList<LineNumberRuler::Marker> LineNumberRuler::visibleMarkers(const ConfigEditor &editor)
{
    return collect(editor, true);
}

void LineNumberRuler::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const DS::Scheme scheme = DS::scheme(this);
    const QFont plain = numberFont(false);
    const QFont strong = numberFont(true);
    const int shift = m_editor->viewport()->y() - y();
    for (const Marker &marker : visibleMarkers(*m_editor)) {
        const bool faulty = m_errorLine && *m_errorLine == marker.number;
        painter.setFont(faulty ? strong : plain);
        painter.setPen(DS::color(faulty ? DS::ColorToken::fail : DS::ColorToken::ink3, scheme));
        const QRectF box(0, marker.rect.top() + shift, width() - trailingGap, marker.rect.height());
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(marker.number));
    }
}

ConfigEditor::ConfigEditor(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("configEditor"));
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    setFont(ConfigHighlighter::bodyFont());
    document()->setDefaultFont(ConfigHighlighter::bodyFont());
    document()->setDocumentMargin(6);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setBackgroundVisible(false);
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    setViewportMargins(LineNumberRuler::thickness, 6, 0, 6);
    m_highlighter = new ConfigHighlighter(document());
    m_ruler = new LineNumberRuler(this);

    connect(this, &QPlainTextEdit::textChanged, this, &ConfigEditor::userEdited);
    connect(this, &QPlainTextEdit::updateRequest, m_ruler, [this](const QRect &, int) { m_ruler->update(); });
    connect(this, &QPlainTextEdit::blockCountChanged, m_ruler, [this](int) { m_ruler->update(); });
}

namespace {

// The document of a large text, kept when its editor goes. The page is built anew at each visit,
// and laying tens of thousands of lines into a document costs tens of milliseconds; the next
// editor shown the same text takes it over. Small texts are laid out again. One at most.
constexpr int keptFromLines = 1000;

struct KeptDocument {
    QPointer<QTextDocument> document; // without a parent; goes with the window it was kept from
    QMetaObject::Connection release;
    QString text;
    QString terminator;
    int folds = 0;
};

KeptDocument &kept()
{
    static KeptDocument one;
    return one;
}

} // namespace

ConfigEditor::~ConfigEditor()
{
    QWidget *holder = window();
    QTextDocument *text = document();
    if (holder == this || text->blockCount() < keptFromLines)
        return;
    KeptDocument &keep = kept();
    QObject::disconnect(keep.release);
    delete keep.document;
    text->documentLayout()->setPaintDevice(nullptr);
    text->setParent(nullptr);
    // It goes with the window the editor was in (a closing window takes it along), before the
    // application's fonts do.
    const QPointer<QTextDocument> owned(text);
    const QMetaObject::Connection release = connect(holder, &QObject::destroyed, [owned] { delete owned.data(); });
    // Whatever the user did stays in the text; the next editor starts a history of its own.
    keep = { text, release, m_text, m_terminator, m_folds };
}

bool ConfigEditor::takeKept(const QString &text)
{
    KeptDocument &keep = kept();
    if (!keep.document || keep.text != text)
        return false;
    QTextDocument *taken = keep.document;
    QObject::disconnect(keep.release);
    m_terminator = keep.terminator;
    m_folds = keep.folds;
    keep = {};
    taken->setParent(this);
    taken->clearUndoRedoStacks();
    m_replacing = true;
    setDocument(taken); // the editor's own empty document goes with it
    m_replacing = false;
    m_highlighter = taken->findChild<ConfigHighlighter *>();
    m_text = text;
    followScheme();
    return true;
}

void ConfigEditor::setText(const QString &text)
{
    if (text == m_text)
        return;
    if (!takeKept(text))
        replaceText(text);
    // A drop moves text out before it puts it in: with a folded line that could go half way.
    setAcceptDrops(m_folds == 0);
    viewport()->setAcceptDrops(m_folds == 0);
    m_marked.reset();
    m_errorLine.reset();
    setExtraSelections({});
    m_ruler->setErrorLine(std::nullopt);
    m_ruler->update();
}

void ConfigEditor::replaceText(const QString &text)
{
    const SplitText parts = split(text);
    m_terminator = QStringLiteral("\n");
    for (const QString &ending : parts.endings)
        if (!ending.isEmpty()) {
            m_terminator = ending;
            break;
        }
    QStringList shown;
    shown.reserve(parts.lines.size());
    m_folds = 0;
    for (const QString &line : parts.lines) {
        if (line.size() > foldAbove) {
            shown.append(folded(line));
            ++m_folds;
        } else {
            shown.append(line);
        }
    }
    m_replacing = true;
    setPlainText(shown.join(u'\n'));
    // One block per line: each remembers what it stands for.
    QTextBlock block = document()->begin();
    for (qsizetype i = 0; block.isValid() && i < parts.lines.size(); ++i, block = block.next())
        block.setUserData(new LineSource(parts.lines[i], block.text(), parts.endings[i], shown[i] != parts.lines[i]));
    m_replacing = false;
    // The blocks give back the text as given (a character the text system changes on the way in
    // is kept by its block's source); the draft keeps its own.
    m_text = text;
}

QString ConfigEditor::composeText() const
{
    QString out;
    out.reserve(int(m_text.size()) + 64);
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const LineSource *source = sourceOf(block);
        const QString shown = block.text();
        out += source && shown == source->shown ? source->original : shown;
        if (!block.next().isValid())
            break;
        out += source && !source->ending.isEmpty() ? source->ending : m_terminator;
    }
    return out;
}

bool ConfigEditor::touchesFold(int from, int to) const
{
    if (m_folds == 0)
        return false;
    const QTextDocument *text = document();
    const int last = text->characterCount() - 1;
    QTextBlock block = text->findBlock(std::clamp(from - 1, 0, last));
    const QTextBlock end = text->findBlock(std::clamp(to + 1, 0, last));
    for (; block.isValid(); block = block.next()) {
        if (isFolded(block)) {
            // The block's characters and its own line end.
            const int start = block.position();
            const int stop = start + block.length() - 1;
            const bool removes = to > from && from <= stop && to >= start; // the line end before it too
            const bool inserts = from >= start && from <= stop;
            if (removes || inserts)
                return true;
        }
        if (block == end)
            break;
    }
    return false;
}

bool ConfigEditor::editTouchesFold(Edit edit) const
{
    const QTextCursor caret = textCursor();
    if (caret.hasSelection())
        return touchesFold(caret.selectionStart(), caret.selectionEnd());
    const int at = caret.position();
    switch (edit) {
    case Edit::insert:
        return touchesFold(at, at);
    case Edit::backward:
        return touchesFold(at - 1, at);
    case Edit::forward:
        return touchesFold(at, at + 1);
    case Edit::line: {
        const QTextBlock block = caret.block();
        return touchesFold(block.position() - 1, block.position() + block.length());
    }
    }
    return false;
}

void ConfigEditor::keyPressEvent(QKeyEvent *event)
{
    if (m_folds > 0 && !isReadOnly()) {
        std::optional<Edit> edit;
        if (event->key() == Qt::Key_Backspace)
            edit = Edit::backward;
        else if (event->key() == Qt::Key_Delete)
            edit = Edit::forward;
        else if (event == QKeySequence::Cut || event == QKeySequence::DeleteEndOfLine
            || event == QKeySequence::DeleteCompleteLine || event == QKeySequence::DeleteStartOfWord
            || event == QKeySequence::DeleteEndOfWord)
            edit = Edit::line;
        else if (event == QKeySequence::Paste)
            edit = Edit::insert;
        else if (!event->text().isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
            edit = Edit::insert;
        if (edit && editTouchesFold(*edit)) {
            // A folded line is shown in part: an edit of it would lose what is not shown.
            event->accept();
            QApplication::beep();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ConfigEditor::inputMethodEvent(QInputMethodEvent *event)
{
    if ((!event->commitString().isEmpty() || event->replacementLength() > 0) && editTouchesFold(Edit::insert)) {
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

void ConfigEditor::insertFromMimeData(const QMimeData *source)
{
    if (editTouchesFold(Edit::insert))
        return;
    QPlainTextEdit::insertFromMimeData(source);
}

void ConfigEditor::contextMenuEvent(QContextMenuEvent *event)
{
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    if (editTouchesFold(Edit::line)) {
        for (QAction *action : menu->actions()) {
            const QString name = action->objectName();
            if (name == u"edit-cut" || name == u"edit-paste" || name == u"edit-delete")
                action->setEnabled(false);
        }
    }
    menu->exec(event->globalPos());
}

int ConfigEditor::foldedLineCount() const
{
    int count = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        count += isFolded(block) ? 1 : 0;
    return count;
}

void ConfigEditor::userEdited()
{
    if (m_replacing)
        return;
    const QString text = composeText();
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textEdited(m_text);
}

void ConfigEditor::setErrorLine(std::optional<qint64> line)
{
    if (line == m_errorLine)
        return;
    m_errorLine = line;
    markError();
    m_ruler->setErrorLine(line);
}

std::optional<std::pair<int, int>> ConfigEditor::markedRange() const
{
    return m_marked;
}

void ConfigEditor::markError()
{
    m_marked.reset();
    setExtraSelections({});
    if (!m_errorLine || *m_errorLine < 1)
        return;
    const qint64 wanted = *m_errorLine;
    const int blocks = document()->blockCount();
    QTextCursor caret(document());
    if (wanted <= blocks) {
        const QTextBlock block = document()->findBlockByNumber(int(wanted - 1));
        const bool last = !block.next().isValid();
        caret.setPosition(block.position());
        if (!(last && block.length() <= 1)) {
            // The line with its line end; the tint is a view-only selection.
            QTextEdit::ExtraSelection tint;
            QColor colour = DS::color(DS::ColorToken::fail, DS::scheme(this));
            colour.setAlphaF(0.16f);
            tint.format.setBackground(colour);
            tint.format.setProperty(QTextFormat::FullWidthSelection, true);
            tint.cursor = QTextCursor(block);
            tint.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            const int length = last ? block.length() - 1 : block.length();
            m_marked = std::pair { block.position(), length };
            setExtraSelections({ tint });
        }
    } else if (wanted == blocks + 1 && document()->lastBlock().length() > 1) {
        // The line after a last line without a line end starts at the end of the text.
        caret.movePosition(QTextCursor::End);
    } else {
        return;
    }
    m_revealFrom = verticalScrollBar()->value();
    setTextCursor(caret);
    m_revealPending = true;
    revealCaret();
}

void ConfigEditor::revealCaret()
{
    if (!isVisible() || viewport()->height() <= 0)
        return;
    if (m_placePending) {
        verticalScrollBar()->setValue(m_placePending->vertical);
        horizontalScrollBar()->setValue(m_placePending->horizontal);
        return;
    }
    if (!m_revealPending)
        return;
    verticalScrollBar()->setValue(m_revealFrom);
    ensureCursorVisible();
}

EditorPlace ConfigEditor::place() const
{
    const QTextCursor caret = textCursor();
    return { caret.anchor(), caret.position(), verticalScrollBar()->value(), horizontalScrollBar()->value() };
}

void ConfigEditor::setPlace(const EditorPlace &place)
{
    const int last = std::max(0, document()->characterCount() - 1);
    QTextCursor caret(document());
    caret.setPosition(std::clamp(place.anchor, 0, last));
    caret.setPosition(std::clamp(place.position, 0, last), QTextCursor::KeepAnchor);
    setTextCursor(caret);
    m_revealPending = false;
    m_placePending = place;
    revealCaret();
}

void ConfigEditor::followScheme()
{
    if (!m_highlighter)
        return;
    const DS::Scheme scheme = DS::scheme(this);
    if (scheme == m_highlighter->scheme())
        return;
    m_highlighter->setScheme(scheme);
    colourShown();
    viewport()->update();
    if (m_marked) {
        const QTextCursor keep = textCursor();
        const bool pending = m_revealPending;
        markError(); // the tint in the new scheme's colour
        setTextCursor(keep);
        m_revealPending = pending;
    }
    m_ruler->update();
}

void ConfigEditor::colourShown()
{
    const int bottom = viewport()->height();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        m_highlighter->colour(block);
        if (block.isVisible() && blockRect(block).bottom() >= bottom)
            break;
    }
}

void ConfigEditor::paintEvent(QPaintEvent *event)
{
    // Lines get their colours as they come into view.
    colourShown();
    QPlainTextEdit::paintEvent(event);
    m_revealPending = false;
    m_placePending.reset();
}

void ConfigEditor::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    followScheme();
    revealCaret();
}

void ConfigEditor::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    if (!m_ruler)
        return;
    const QRect inside = contentsRect();
    m_ruler->setGeometry(inside.left(), inside.top(), LineNumberRuler::thickness, inside.height());
    revealCaret();
}

void ConfigEditor::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        followScheme();
}

#include "ConfigEditor.h"

#include "ConfigHighlighter.h"

#include "ui/kit/DesignSystem.h"

#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// The line end a block had when its text was given; a block the user made has none.
class LineEnding final : public QTextBlockUserData {
public:
    explicit LineEnding(QString ending) : ending(std::move(ending)) { }
    QString ending;
};

struct SplitText {
    QStringList lines;
    QStringList endings;
};

// Lines and their ends ("\r\n", "\n", "\r"); the last line has none, so "a\n" is "a" and "".
SplitText split(const QString &text)
{
    SplitText out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r')
            continue;
        out.lines.append(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out.endings.append(QStringLiteral("\r\n"));
            ++i;
        } else {
            out.endings.append(QString(c));
        }
        start = i + 1;
    }
    out.lines.append(text.sliced(start));
    out.endings.append(QString());
    return out;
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

void ConfigEditor::setText(const QString &text)
{
    if (text == m_text)
        return;
    const SplitText parts = split(text);
    m_terminator = QStringLiteral("\n");
    for (const QString &ending : parts.endings)
        if (!ending.isEmpty()) {
            m_terminator = ending;
            break;
        }
    m_replacing = true;
    setPlainText(parts.lines.join(u'\n'));
    // One block per line: each remembers its own end.
    QTextBlock block = document()->begin();
    for (qsizetype i = 0; block.isValid() && i < parts.endings.size(); ++i, block = block.next())
        block.setUserData(new LineEnding(parts.endings[i]));
    m_replacing = false;
    m_text = composeText();
    if (m_text != text)
        m_text = text; // a character the text system changes on the way in; the draft keeps its own
    m_marked.reset();
    m_errorLine.reset();
    setExtraSelections({});
    m_ruler->setErrorLine(std::nullopt);
    m_ruler->update();
}

QString ConfigEditor::composeText() const
{
    QString out;
    out.reserve(int(m_text.size()) + 64);
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        out += block.text();
        if (!block.next().isValid())
            break;
        const auto *ending = static_cast<const LineEnding *>(block.userData());
        out += ending && !ending->ending.isEmpty() ? ending->ending : m_terminator;
    }
    return out;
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
    if (!m_revealPending || !isVisible() || viewport()->height() <= 0)
        return;
    verticalScrollBar()->setValue(m_revealFrom);
    ensureCursorVisible();
}

void ConfigEditor::followScheme()
{
    if (!m_highlighter)
        return;
    const DS::Scheme scheme = DS::scheme(this);
    if (scheme == m_highlighter->scheme())
        return;
    m_highlighter->setScheme(scheme);
    if (m_marked) {
        const QTextCursor keep = textCursor();
        const bool pending = m_revealPending;
        markError(); // the tint in the new scheme's colour
        setTextCursor(keep);
        m_revealPending = pending;
    }
    m_ruler->update();
}

void ConfigEditor::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    m_revealPending = false;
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

#include "MeasuredLabel.h"

#include <QEvent>
#include <QHash>
#include <QStyle>

#include <algorithm>
#include <optional>

// A page's layout passes ask a label at about ten widths (its rows' minimum, hint and final widths
// at each level); the oldest answer gives way.
struct MeasuredLabel::Measures {
    static constexpr int remembered = 16;
    std::optional<QSize> hint;
    std::optional<QSize> minimum;
    int widths[remembered];
    int heights[remembered] = {};
    int next = 0;

    Measures() { std::fill(std::begin(widths), std::end(widths), -1); }
};

size_t qHash(const MeasuredLabel::Key &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.margins.left(), key.margins.top(), key.margins.right(),
                      key.margins.bottom(), key.margin, key.indent, key.frameWidth, key.alignment.toInt(), int(key.format),
                      key.interaction.toInt(), key.wordWrap, key.buddy, int(key.direction), key.minimum.width(),
                      key.minimum.height(), key.maximum.width(), key.maximum.height(), key.dpi, key.style);
}

namespace {

// The measures of the labels seen lately, on the main thread. Some thousand keys cover every
// page's labels; past that the table starts again (labels keep the measures they hold).
constexpr qsizetype sharedKeys = 4096;

QHash<MeasuredLabel::Key, std::shared_ptr<MeasuredLabel::Measures>> &shared()
{
    static QHash<MeasuredLabel::Key, std::shared_ptr<MeasuredLabel::Measures>> table;
    return table;
}

} // namespace

MeasuredLabel::MeasuredLabel(const QString &text, QWidget *parent) : QLabel(text, parent) { }

MeasuredLabel::Key MeasuredLabel::key(int dpi) const
{
    return { text(), font(), contentsMargins(), margin(), indent(), frameWidth(), alignment(), textFormat(),
             textInteractionFlags(), wordWrap(), buddy() != nullptr, layoutDirection(), minimumSize(),
             maximumSize(), dpi, style() };
}

MeasuredLabel::Measures &MeasuredLabel::measures() const
{
    // A style sheet may change the font as the label is polished: measured after it, as QLabel does.
    ensurePolished();
    // The resolution is asked of the screen, which costs more than the rest of the key: the one
    // measured with holds until the label moves to another screen (which drops the measures).
    Key now = key(m_measures ? m_key.dpi : logicalDpiY());
    if (m_measures && now == m_key)
        return *m_measures;
    now.dpi = logicalDpiY();
    m_key = std::move(now);
    if (m_key.text.size() > sharedTextLimit) {
        m_measures = std::make_shared<Measures>();
        return *m_measures;
    }
    auto &table = shared();
    std::shared_ptr<Measures> &slot = table[m_key];
    if (!slot)
        slot = std::make_shared<Measures>();
    m_measures = slot;
    if (table.size() > sharedKeys)
        table.clear();
    return *m_measures;
}

QSize MeasuredLabel::sizeHint() const
{
    Measures &m = measures();
    if (!m.hint)
        m.hint = QLabel::sizeHint();
    return *m.hint;
}

QSize MeasuredLabel::minimumSizeHint() const
{
    Measures &m = measures();
    if (!m.minimum)
        m.minimum = QLabel::minimumSizeHint();
    return *m.minimum;
}

int MeasuredLabel::heightForWidth(int width) const
{
    Measures &m = measures();
    for (int i = 0; i < Measures::remembered; ++i)
        if (m.widths[i] == width)
            return m.heights[i];
    const int height = QLabel::heightForWidth(width);
    m.widths[m.next] = width;
    m.heights[m.next] = height;
    m.next = (m.next + 1) % Measures::remembered;
    return height;
}

void MeasuredLabel::changeEvent(QEvent *event)
{
    // A new style, font or screen is in the key; the label looks its measures up again.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::ScreenChangeInternal)
        m_measures.reset();
    QLabel::changeEvent(event);
}

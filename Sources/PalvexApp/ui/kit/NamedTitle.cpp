#include "ui/kit/NamedTitle.h"

#include "ui/kit/BoundedElide.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using NamedTitle::titleBarControls;
// The widest a box grows for its title, about the width a message box wraps its text at.
constexpr int widestForTitle = 500;

class TitleFitter : public QObject {
public:
    TitleFitter(QMessageBox *box, QString pattern, QString name)
        : QObject(box), m_box(box), m_pattern(std::move(pattern)), m_name(std::move(name))
    {
        box->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees Show before the box sizes itself for it, so the room asked for counts.
        if (watched == m_box && event->type() == QEvent::Show)
            makeRoom();
        if (watched == m_box && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    // Title bars draw in bold, as a rule: measured so, the title errs on the short side.
    QFont titleFont() const
    {
        QFont font = m_box->font();
        font.setBold(true);
        return font;
    }

    // A box is only as wide as its text and buttons, often too narrow for its title even with a
    // short name: a zero-height spacer across the box's top row asks for the whole title's width
    // beside the title bar's controls, up to a bound. The box rebuilds its layout when its parts
    // change, so the spacer is put into the layout the box shows with.
    void makeRoom()
    {
        auto *grid = qobject_cast<QGridLayout *>(m_box->layout());
        if (!grid || grid == m_roomy)
            return;
        // Measured in the parts fitted() measures, which can add up a pixel wider than the whole.
        const QFontMetrics metrics(titleFont());
        QString frame = m_pattern;
        frame.remove(u"%@"_s);
        const int title = metrics.horizontalAdvance(frame)
            + metrics.horizontalAdvance(BoundedElide::clip(m_name, Qt::ElideMiddle, widestForTitle)) + 2;
        const int wanted = std::min(title + titleBarControls, widestForTitle);
        const QMargins margins = grid->contentsMargins();
        grid->addItem(new QSpacerItem(std::max(0, wanted - margins.left() - margins.right()), 0, QSizePolicy::Fixed,
                                      QSizePolicy::Minimum),
                      0, 0, 1, std::max(1, grid->columnCount()));
        m_roomy = grid;
    }

    void fit()
    {
        const int width = std::max(m_box->width(), m_box->sizeHint().width()) - titleBarControls;
        m_box->setWindowTitle(NamedTitle::fitted(QFontMetrics(titleFont()), m_pattern, m_name, width));
    }

    QMessageBox *m_box;
    QString m_pattern;
    QString m_name;
    QPointer<QGridLayout> m_roomy;
};

} // namespace

namespace NamedTitle {

QString fitted(const QFontMetrics &metrics, const QString &pattern, const QString &name, int width)
{
    const QString mark = u"%@"_s;
    const qsizetype at = pattern.indexOf(mark);
    if (at < 0)
        return pattern;
    const QString before = pattern.left(at);
    const QString after = pattern.mid(at + mark.size());
    const int room = width - metrics.horizontalAdvance(before + after);
    // At least a character on either side of the ellipsis, whatever the room.
    const int least = metrics.horizontalAdvance(u"W…W"_s);
    return before + BoundedElide::elide(metrics, name, Qt::ElideMiddle, std::max(room, least)) + after;
}

void apply(QMessageBox *box, const QString &pattern, const QString &name)
{
    QString whole = pattern;
    box->setText(whole.replace(u"%@"_s, BoundedElide::clip(name, Qt::ElideMiddle, shownNameLimit)));
    new TitleFitter(box, pattern, name);
}

void fitTitle(QMessageBox *box, const QString &title)
{
    new TitleFitter(box, title, QString());
}

} // namespace NamedTitle

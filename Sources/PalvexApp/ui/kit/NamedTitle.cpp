#include "ui/kit/NamedTitle.h"

#include "ui/kit/BoundedElide.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// What a title bar takes beside its title: the window manager's icon and buttons and its margins.
constexpr int titleBarControls = 140;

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
        if (watched == m_box && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        // Title bars draw in bold, as a rule: measured so, the title errs on the short side.
        QFont font = m_box->font();
        font.setBold(true);
        const int width = std::max(m_box->width(), m_box->sizeHint().width()) - titleBarControls;
        m_box->setWindowTitle(NamedTitle::fitted(QFontMetrics(font), m_pattern, m_name, width));
    }

    QMessageBox *m_box;
    QString m_pattern;
    QString m_name;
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
    box->setText(whole.replace(u"%@"_s, name));
    new TitleFitter(box, pattern, name);
}

} // namespace NamedTitle

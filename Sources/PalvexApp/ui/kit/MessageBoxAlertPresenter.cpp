#include "ui/kit/MessageBoxAlertPresenter.h"

#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The alert's text, selectable as the box's own: a token longer than a line (a command, a path)
// wraps anywhere instead of running past the box's edge, where a label would cut it.
class AlertText final : public QTextEdit {
public:
    // The widest the text grows before it wraps, and the narrowest it asks for.
    static constexpr int widest = 460;

    AlertText(const QString &text, QWidget *parent) : QTextEdit(parent)
    {
        setObjectName(u"alertText"_s);
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Return and Escape stay the box's buttons'.
        setFocusPolicy(Qt::NoFocus);
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        QPalette p = palette();
        p.setColor(QPalette::Base, Qt::transparent);
        setPalette(p);
        setPlainText(text);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // Each paragraph on one line, as far as `widest` allows; measured from the font.
        const QFontMetricsF metrics(font());
        double natural = 0;
        for (const QString &line : text.split(u'\n'))
            natural = std::max(natural, metrics.horizontalAdvance(BoundedElide::clip(line, Qt::ElideRight, 4 * widest)));
        m_width = std::min(widest, int(std::ceil(natural)) + 2);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const std::unique_ptr<QTextDocument> laid(document()->clone());
        laid->setDefaultTextOption(document()->defaultTextOption());
        laid->setTextWidth(std::max(1, width));
        return int(std::ceil(laid->size().height()));
    }
    QSize sizeHint() const override { return { m_width, heightForWidth(m_width) }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int m_width = widest;
};

// Puts the wrapping text where the box laid out its informative label.
void wrapInformativeText(QMessageBox *box)
{
    auto *label = box->findChild<QLabel *>(u"qt_msgbox_informativelabel"_s);
    if (!label || label->text().isEmpty())
        return;
    auto *text = new AlertText(label->text(), box);
    if (QLayoutItem *replaced = box->layout() ? box->layout()->replaceWidget(label, text) : nullptr) {
        delete replaced;
        label->hide();
    } else {
        delete text;
    }
}

} // namespace

QMessageBox *MessageBoxAlertPresenter::makeBox(const Alert &alert, QWidget *parent, QList<QAbstractButton *> *made)
{
    auto *box = new QMessageBox(parent);
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setWindowTitle(alert.title);
    box->setText(alert.title);
    box->setInformativeText(alert.text);
    QList<QAbstractButton *> buttons;
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        QPushButton *button = box->addButton(alert.buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == alert.destructive) {
            // Drawn in the failure colour, and never the button Return presses.
            QPalette palette = button->palette();
            palette.setColor(QPalette::ButtonText, DS::color(DS::ColorToken::fail, box));
            button->setPalette(palette);
            button->setAutoDefault(false);
        }
        buttons.append(button);
    }
    // The first button is the default one; a destructive first one leaves it to the next.
    const qsizetype preferred = alert.destructive == 0 && buttons.size() > 1 ? 1 : 0;
    if (!buttons.isEmpty())
        box->setDefaultButton(static_cast<QPushButton *>(buttons.at(preferred)));
    wrapInformativeText(box);
    if (made)
        *made = buttons;
    return box;
}

void MessageBoxAlertPresenter::present(const Alert &alert, std::function<void(int)> done)
{
    QList<QAbstractButton *> buttons;
    QMessageBox *box = makeBox(alert, m_parent, &buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(m_parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)](int) {
        if (done)
            done(int(buttons.indexOf(box->clickedButton())));
    });
    if (QWidget *window = box->parentWidget() ? box->parentWidget()->window() : nullptr) {
        window->raise();
        window->activateWindow();
    }
    box->open();
}

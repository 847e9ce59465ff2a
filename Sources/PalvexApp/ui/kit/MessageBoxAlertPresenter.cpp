#include "ui/kit/MessageBoxAlertPresenter.h"

#include "ui/kit/DesignSystem.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

void MessageBoxAlertPresenter::present(const Alert &alert, std::function<void(int)> done)
{
    auto *box = new QMessageBox(m_parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(m_parent ? Qt::WindowModal : Qt::ApplicationModal);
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

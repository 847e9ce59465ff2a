// Alerts as window-modal message boxes opened with open(), so the caller's event loop runs on.
#pragma once

#include "system/AlertPresenter.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QMessageBox;

class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    // `parent`: the window the alert is modal to; none makes it application-modal.
    explicit MessageBoxAlertPresenter(QWidget *parent = nullptr) : m_parent(parent) { }

    void present(const Alert &alert, std::function<void(int)> done) override;

    // The box present() opens, built but not shown: its buttons in the alert's order.
    static QMessageBox *makeBox(const Alert &alert, QWidget *parent, QList<QAbstractButton *> *buttons = nullptr);

private:
    QPointer<QWidget> m_parent;
};

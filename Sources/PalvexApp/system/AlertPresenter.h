// Shows a modal alert without blocking the caller: the answer arrives through a callback.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class AlertPresenter {
public:
    struct Alert {
        QString title;
        QString text;
        QStringList buttons; // the first is the default one, unless it is the destructive one
        int destructive = -1; // the index of a button that destroys something, or -1
        bool operator==(const Alert &) const = default;
    };

    virtual ~AlertPresenter() = default;
    // `done` gets the index of the chosen button, or -1 when the alert was dismissed otherwise.
    virtual void present(const Alert &alert, std::function<void(int)> done) = 0;
};

// Gives memory back when a window closes to the tray: the pixmap cache and the heap's free pages
// that the window's pages, models and backing store left behind. Nothing is done while a window
// is open: what it shows is drawn from what it holds.
#pragma once

#include <QObject>

class QWidget;

class ResidentTrim : public QObject {
    Q_OBJECT
public:
    explicit ResidentTrim(QObject *parent = nullptr);

    // Follows `window`: its memory is given back once it is gone.
    void follow(QWidget *window);

Q_SIGNALS:
    // After the memory of a closed window was given back.
    void released();

private:
    void windowGone();
};

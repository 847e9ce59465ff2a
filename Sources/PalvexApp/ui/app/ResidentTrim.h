// Gives memory back when the main window no longer needs it: the pages of the font files that
// layout and painting touched, once its painting has settled after it opened or changed pages,
// and when it closes to the tray also the pixmap cache and the heap's free pages. Nothing the
// window shows changes: drawn glyphs stay in the glyph caches, and a later read of a font file
// maps back what it touches.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>

class QWidget;

class ResidentTrim : public QObject {
    Q_OBJECT
public:
    explicit ResidentTrim(QObject *parent = nullptr);

    // Follows `window`: it settles after each showing, and its memory is released once it is gone.
    void follow(QWidget *window);
    // The window drew new content (another page): the font pages are dropped once it settles.
    void painted();
    // How long painting must have stayed quiet (tests shorten it).
    void setSettleDelay(std::chrono::milliseconds delay);
    bool settlePending() const { return m_settle.isActive(); }

Q_SIGNALS:
    // After a release: the font files' bytes that were resident; `closed` when the window went.
    void released(std::size_t fontBytes, bool closed);

private:
    void settled();
    void windowGone();

    QTimer m_settle;
};

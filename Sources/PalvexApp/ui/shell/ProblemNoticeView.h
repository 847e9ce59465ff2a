// The sheet that explains a problem notice: what went wrong, what to try, the raw error to read
// and copy, and a way to the log page. Made with a parent window it is that window's own sheet: a
// child that covers the window under a scrim, shows its panel at the top centre and takes every
// click and key of the window while open, so it paints, answers Esc and blocks the window with or
// without a window manager (a window-modal dialog is a window of its own, which a display without
// a manager neither raises nor focuses). Made without a parent it is just the panel, for previews.
#pragma once

#include "engine/ProblemNotice.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

class ProblemNoticeView : public QWidget {
    Q_OBJECT
public:
    // The panel is as tall as its content, up to the ideal height (or, in a smaller window, what is
    // left of it down to the minimum height); a longer explanation scrolls.
    static constexpr int idealWidth = 600;
    static constexpr int idealHeight = 460;
    static constexpr int minWidth = 460;
    static constexpr int minHeight = 360;
    static constexpr int windowMargin = 24; // kept free around the panel where the window allows

    explicit ProblemNoticeView(ProblemNotice notice, QWidget *parent = nullptr);
    ~ProblemNoticeView() override;

    const ProblemNotice &notice() const { return m_notice; }
    // Shows another explanation in the open sheet (same identity, new content).
    void setNotice(ProblemNotice notice);
    // Shows the sheet over its window and takes the window's input until it hides.
    void open();
    // The panel that holds the explanation and the buttons.
    QWidget *panel() const { return m_panel; }
    // Whether the sheet holds its window's input now.
    bool blocksWindow() const { return m_blocking; }

Q_SIGNALS:
    void dismissRequested(); // "知道了", Return or Esc: the host clears the notice, which closes the sheet
    void showLogsRequested(); // "查看日志": the host clears the notice and shows the log page

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    // The panel's height at `width`: its content's, at most `limit`.
    int fittedHeight(int width, int limit) const;
    void copyDetail();
    void place();
    void block(bool on);
    bool outside(const QObject *object) const;

    ProblemNotice m_notice;
    QWidget *m_panel = nullptr;
    QWidget *m_page = nullptr;
    QVBoxLayout *m_body = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_ok = nullptr;
    QPointer<QWidget> m_window; // the window the sheet belongs to, none for a preview
    QPointer<QWidget> m_focusBefore;
    bool m_blocking = false;
};

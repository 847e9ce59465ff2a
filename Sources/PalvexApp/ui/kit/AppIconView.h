// The application's icon (QApplication::windowIcon()), drawn at the view's size and resolution.
// Read when painted, so the icon may come after the view is made: the application gives it once
// its window is shown (reading it loads a picture plugin). Qt tells only windows of a new icon, so
// the view listens at its window.
#pragma once

#include <QPointer>
#include <QWidget>

class AppIconView : public QWidget {
    Q_OBJECT
public:
    explicit AppIconView(int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
};

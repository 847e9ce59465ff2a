// A test hook (PALVEX_TEST_POLICY_CHIPS=1 with PALVEX_TEST_HOOKS=1): once the core runs, the main
// window is sent to the policies page as a user's pick would, and what the screen shows of every
// expanded card's option grid is written to the events file, at the first show, after wheel steps
// and after a jump to the middle of each grid. A line per grid and step:
//   chips <step> <options> <cells wholly in view> <cells drawn>
// A cell counts as drawn when the X server's picture of the screen shows its chip's fill, not the
// card behind it.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QScrollArea;

class ChipPaintProbe : public QObject {
    Q_OBJECT
public:
    explicit ChipPaintProbe(std::function<void(const QString &)> note, QObject *parent = nullptr);
    // The page was asked for; the steps begin once its cards are there.
    void start();

private:
    QScrollArea *pageScroll() const;
    void next();
    void report(const QString &step);

    std::function<void(const QString &)> m_note;
    int m_step = 0;
    int m_waits = 0;
};

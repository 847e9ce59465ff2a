// The sheet that explains a problem notice: what went wrong, what to try, the raw error to read
// and copy, and a way to the log page. Window-modal; the host opens it with open().
#pragma once

#include "engine/ProblemNotice.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QVBoxLayout;

class ProblemNoticeView : public QDialog {
    Q_OBJECT
public:
    static constexpr int idealWidth = 600;
    static constexpr int idealHeight = 460;
    static constexpr int minWidth = 460;
    static constexpr int minHeight = 360;

    explicit ProblemNoticeView(ProblemNotice notice, QWidget *parent = nullptr);

    const ProblemNotice &notice() const { return m_notice; }
    // Shows another explanation in the open sheet (same identity, new content).
    void setNotice(ProblemNotice notice);

    // Esc acknowledges like "知道了": the host decides when the sheet closes.
    void reject() override { Q_EMIT dismissRequested(); }

Q_SIGNALS:
    void dismissRequested(); // "知道了": the host clears the notice, which closes the sheet
    void showLogsRequested(); // "查看日志": the host clears the notice and shows the log page

private:
    void rebuild();
    void copyDetail();

    ProblemNotice m_notice;
    QWidget *m_page = nullptr;
    QVBoxLayout *m_body = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_copy = nullptr;
};

// The dashboard window until its pages exist: the live rates, the traffic totals and the number
// of open connections.
#pragma once

#include <QMainWindow>

class Core;
class QLabel;

class DashboardPlaceholder : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1320;
    static constexpr int defaultHeight = 820;
    static constexpr int minWidth = 960;
    static constexpr int minHeight = 560;

    explicit DashboardPlaceholder(Core &core, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();

    Core &m_core;
    QLabel *m_upload = nullptr;
    QLabel *m_download = nullptr;
    QLabel *m_connections = nullptr;
};

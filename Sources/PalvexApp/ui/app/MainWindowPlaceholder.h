// The main window until its pages exist: run state, profile, start and stop, the system proxy
// switch, the error banner, the problem notice sheet, the settings cards and the recent log.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "ui/shell/ProblemNoticeView.h"

class Core;
class CapsuleButton;
class DiagnosticsExporter;
class FileReveal;
class HelperSettings;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;
class StatusBadge;
class SystemProxyButton;
struct UiContext;

// The models of the maintenance cards; a card whose model is missing is left out.
struct MaintenanceModels {
    DiagnosticsExporter *diagnostics = nullptr;
    std::shared_ptr<FileReveal> reveal;
};

class MainWindowPlaceholder : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1120;
    static constexpr int defaultHeight = 860;
    static constexpr int minWidth = 900;
    static constexpr int minHeight = 640;

    // `helperSettings`: the daemon card's model; none leaves the card out.
    MainWindowPlaceholder(UiContext &context, HelperSettings *helperSettings, bool trayAvailable,
        MaintenanceModels maintenance = {}, QWidget *parent = nullptr);
    ~MainWindowPlaceholder() override;

    // The open problem notice sheet, if any.
    ProblemNoticeView *noticeSheet() const { return m_sheet; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refreshStatus();
    void refreshBanner();
    void refreshNotice();
    void refreshLog();
    void takeRequestedPane();

    UiContext &m_context;
    Core &m_core;
    QPointer<HelperSettings> m_helper;
    QVBoxLayout *m_bannerSlot = nullptr;
    QWidget *m_banner = nullptr;
    QString m_bannerMessage;
    StatusBadge *m_state = nullptr;
    QLabel *m_profile = nullptr;
    QLabel *m_stateDetail = nullptr;
    CapsuleButton *m_startStop = nullptr;
    SystemProxyButton *m_systemProxy = nullptr;
    QPlainTextEdit *m_log = nullptr;
    QPointer<ProblemNoticeView> m_sheet;
};

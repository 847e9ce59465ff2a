// Plain views of the three maintenance cards (software update, the daemon, diagnostics): they
// draw what MaintenanceCards decides and forward their actions. The settings page rebuilds them
// on the design kit.
#pragma once

#include "shell/MaintenanceCards.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CapsuleButton;
class Core;
class DiagnosticsExporter;
class FileReveal;
class HelperSettings;
class QCheckBox;
class QLabel;
class QVBoxLayout;
class StatusBadge;

// The updater is reached through this seam until the update engine is wired in: `read` gives the
// card's input; the card redraws on refresh().
class UpdateCardView : public QWidget {
    Q_OBJECT
public:
    explicit UpdateCardView(std::function<MaintenanceCards::UpdateInput()> read, QWidget *parent = nullptr);
    void refresh();

Q_SIGNALS:
    void checkRequested();
    void automaticUpdatesChanged(bool on);

private:
    std::function<MaintenanceCards::UpdateInput()> m_read;
    QLabel *m_title = nullptr;
    QLabel *m_detail = nullptr;
    StatusBadge *m_badge = nullptr;
    CapsuleButton *m_check = nullptr;
    QLabel *m_caption = nullptr;
    QCheckBox *m_automatic = nullptr;
    QLabel *m_automaticDetail = nullptr;
};

class HelperCardView : public QWidget {
    Q_OBJECT
public:
    HelperCardView(Core &core, HelperSettings &helper, QWidget *parent = nullptr);
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Core &m_core;
    QPointer<HelperSettings> m_helper;
    StatusBadge *m_badge = nullptr;
    CapsuleButton *m_uninstall = nullptr;
    CapsuleButton *m_main = nullptr;
};

class DiagnosticsCardView : public QWidget {
    Q_OBJECT
public:
    DiagnosticsCardView(Core &core, DiagnosticsExporter &exporter, std::shared_ptr<FileReveal> reveal,
        QWidget *parent = nullptr);
    void refresh();
    // What the export button does.
    void startExport();

private:
    Core &m_core;
    QPointer<DiagnosticsExporter> m_exporter;
    std::shared_ptr<FileReveal> m_reveal;
    CapsuleButton *m_export = nullptr;
    QVBoxLayout *m_status = nullptr;
    QWidget *m_statusContent = nullptr;
};


// The three maintenance cards (software update, the daemon, diagnostics) on the settings rows:
// they draw what MaintenanceCards decides and forward their actions.
#pragma once

#include "shell/MaintenanceCards.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CapsuleButton;
class Core;
class SettingsRow;
class Switch;
class Updater;
class DiagnosticsExporter;
class FileReveal;
class HelperSettings;
class QCheckBox;
class QLabel;
class QVBoxLayout;
class StatusBadge;

// `read` gives the card's input; the card redraws on refresh(). The Updater constructor reads the
// updater, follows its changes and sends the card's actions to it.
class UpdateCardView : public QWidget {
    Q_OBJECT
public:
    explicit UpdateCardView(std::function<MaintenanceCards::UpdateInput()> read, QWidget *parent = nullptr);
    explicit UpdateCardView(Updater &updater, QWidget *parent = nullptr);
    void refresh();
    static MaintenanceCards::UpdateInput inputOf(const Updater &updater);

Q_SIGNALS:
    void checkRequested();
    void automaticUpdatesChanged(bool on);

private:
    std::function<MaintenanceCards::UpdateInput()> m_read;
    SettingsRow *m_row = nullptr;
    StatusBadge *m_badge = nullptr;
    CapsuleButton *m_check = nullptr;
    QLabel *m_caption = nullptr;
    SettingsRow *m_automaticRow = nullptr;
    Switch *m_automatic = nullptr;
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
    QLabel *m_reason = nullptr; // why the daemon cannot be used, under the row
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


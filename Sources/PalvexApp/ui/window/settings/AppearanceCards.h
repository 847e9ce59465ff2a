// The appearance group: the window colour scheme and the interface language, whose change asks
// for confirmation because it takes a relaunch.
#pragma once

#include "ui/kit/SettingsKit.h"

#include "shell/AppLanguage.h"

#include <QPointer>

#include <functional>
#include <optional>

class Defaults;
class GlassSegmented;
#include <QMessageBox>

class AppearanceCard : public SettingsRow {
    Q_OBJECT
public:
    explicit AppearanceCard(Defaults &defaults, QWidget *parent = nullptr);
    GlassSegmented *picker() const { return m_picker; }

private:
    void refresh();

    Defaults &m_defaults;
    GlassSegmented *m_picker = nullptr;
};

class LanguageCard : public SettingsRow {
    Q_OBJECT
public:
    // `apply` stores the language, arranges the relaunch and quits.
    LanguageCard(AppLanguage current, std::function<void(AppLanguage)> apply, QWidget *parent = nullptr);

    // What the picker does with a choice.
    void choose(AppLanguage language);
    const std::optional<AppLanguage> &pending() const { return m_pending; }
    AppLanguage shown() const;
    GlassSegmented *picker() const { return m_picker; }
    // The open confirmation, if any.
    QMessageBox *confirmation() const { return m_dialog; }
    // The confirmation as it is shown, not yet open: the window title names the setting (short, so
    // a title bar shows it whole, and the box is as wide as it needs), the text says what a change
    // takes, and the buttons are "reopenNow" and "cancelLanguage" (the default).
    static QMessageBox *makeConfirmation(QWidget *parent);

private:
    void refresh();
    void confirm();

    AppLanguage m_current;
    std::function<void(AppLanguage)> m_apply;
    std::optional<AppLanguage> m_pending;
    GlassSegmented *m_picker = nullptr;
    QPointer<QMessageBox> m_dialog;
};

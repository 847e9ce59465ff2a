// The slim capsule that names an update the updater found, with a button that shows it and one
// that hides the banner for that version (kept in "update.dismissedVersion", so a newer version
// shows again).
#pragma once

#include "WindowRules.h"

#include <QPointer>
#include <QWidget>

class CapsuleButton;
class Defaults;
class QToolButton;
class SymbolView;
class TokenLabel;
class Updater;

class UpdateAvailableBanner : public QWidget {
    Q_OBJECT
public:
    static inline const QString dismissedKey = QStringLiteral("update.dismissedVersion");

    // Without an updater the banner never shows.
    UpdateAvailableBanner(Updater *updater, Defaults &defaults, QWidget *parent = nullptr);

    // What it shows now; none while hidden.
    std::optional<WindowRules::UpdateBannerLook> look() const { return m_look; }
    QString version() const { return m_version; }
    CapsuleButton *actionButton() const { return m_action; }
    QToolButton *closeButton() const { return m_close; }
    SymbolView *symbol() const { return m_symbol; }

private:
    void refresh();
    QString dismissed() const;

    QPointer<Updater> m_updater;
    Defaults &m_defaults;
    std::optional<WindowRules::UpdateBannerLook> m_look;
    QString m_version;
    QWidget *m_capsule = nullptr;
    SymbolView *m_symbol = nullptr;
    TokenLabel *m_message = nullptr;
    CapsuleButton *m_action = nullptr;
    QToolButton *m_close = nullptr;
};

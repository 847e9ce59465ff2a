// The settings page: the header with the jump bar over one scrolling column of the seven groups
// of settings cards. The bar highlights the group at the top of the view, or "诊断" once the
// column is scrolled to its end; a jump scrolls a group's top to the top of the view.
#pragma once

#include "SettingsSection.h"

#include "shell/AppLanguage.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class DiagnosticsExporter;
class FileReveal;
class TrayHostWatch;
class HelperSettings;
class LoginItemService;
class PageColumn;
class QScrollArea;
class QVariantAnimation;
class SettingsGroup;
class SettingsJumpBar;
class Updater;
struct UiContext;

// The models the page's cards work on; a card whose model is missing is left out (the update card
// then shows an updater without an engine).
struct SettingsPageServices {
    HelperSettings *helperSettings = nullptr;
    bool trayAvailable = false;
    DiagnosticsExporter *diagnostics = nullptr;
    std::shared_ptr<FileReveal> reveal;
    Updater *updater = nullptr;
    // None: this user's autostart entry.
    std::shared_ptr<LoginItemService> loginItem {};
    // Where the language choice lives (the application's own store, also in the preview mode);
    // none: Core's.
    Defaults *languageDefaults = nullptr;
    // None: store the language there, arrange the relaunch and quit.
    std::function<void(AppLanguage)> applyLanguage {};
    // The tray host, whose drawing the tray settings follow; none: as if it drew everything.
    TrayHostWatch *trayHost = nullptr;
};

class OverviewView : public QWidget {
    Q_OBJECT
public:
    // How far from the end a column still counts as scrolled to it.
    static constexpr int bottomTolerance = 8;

    OverviewView(UiContext &context, SettingsPageServices services, QWidget *parent = nullptr);
    ~OverviewView() override;

    // Content that fits is never at its end; else the offset plus the viewport reaches the
    // content's height less the tolerance.
    static bool scrolledToEnd(double offset, double viewport, double content);

    std::optional<SettingsSection> section() const { return m_section; }
    bool atBottom() const { return m_atBottom; }
    // What the bar highlights: "诊断" at the end, else the scroll position.
    std::optional<SettingsSection> currentSection() const;
    // The bar's action: scrolls the group's top to the top of the view.
    void jump(SettingsSection section);
    // The section whose group is at the top of the view now: the last one whose top is at or
    // above the viewport's.
    SettingsSection sectionAtTop() const;

    SettingsJumpBar *jumpBar() const { return m_bar; }
    QScrollArea *scrollArea() const;
    SettingsGroup *group(SettingsSection section) const { return m_groups.value(section); }

Q_SIGNALS:
    void atBottomChanged(bool atBottom);
    void sectionChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildGroups(UiContext &context, QWidget *content);
    void follow();
    void updateAtBottom();
    void setSection(std::optional<SettingsSection> section);

    SettingsPageServices m_services;
    std::shared_ptr<LoginItemService> m_loginItem;
    PageColumn *m_page = nullptr;
    SettingsJumpBar *m_bar = nullptr;
    QMap<SettingsSection, SettingsGroup *> m_groups;
    std::optional<SettingsSection> m_section;
    bool m_atBottom = false;
    bool m_jumping = false;
    bool m_entered = false;
    QVariantAnimation *m_scroll = nullptr;
};

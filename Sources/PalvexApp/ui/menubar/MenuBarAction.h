// An action item of the tray menu: runs its handler and carries the shortcut text its row shows
// ("⌘" and the key, shown as "Ctrl+M"). No key sequence is registered: the shortcut is text only.
#pragma once

#include <QWidgetAction>

#include <functional>
#include <optional>

class MenuBarAction : public QWidgetAction {
    Q_OBJECT
public:
    // `title`: the name (untranslated; the row translates it); `key`: one letter or empty.
    MenuBarAction(const QString &title, const QString &key, std::function<void()> handler, QObject *parent = nullptr);

    const QString &menuTitle() const { return m_menuTitle; }
    const std::optional<QString> &shortcutText() const { return m_shortcut; }
    void invoke() const;

private:
    std::function<void()> m_handler;
    QString m_menuTitle;
    std::optional<QString> m_shortcut;
};

// The pull-down that narrows a request list to one application: "全部应用（N）", then one entry
// per application with its number of requests, most first. The menu is built anew each time it
// opens, from the processes of the requests the list offers at that moment.
#pragma once

#include "ApplicationRequestFilter.h"

#include <QList>
#include <QToolButton>

#include <optional>

class AppNames;

class ApplicationRequestPicker : public QToolButton {
    Q_OBJECT
public:
    // The widest the label's title gets before it is elided in the middle.
    static constexpr int titleWidth = 160;

    explicit ApplicationRequestPicker(AppNames &names, QWidget *parent = nullptr);

    // The process name of every request the list offers, one element per request.
    void setProcesses(QList<std::optional<QString>> processes);
    const QList<std::optional<QString>> &processes() const { return m_processes; }

    // No value: all applications; a value: an application key. Setting it emits nothing.
    void setSelection(const std::optional<QString> &selection);
    const std::optional<QString> &selection() const { return m_selection; }

    // The label's title, translated, before and after eliding.
    QString title() const;
    QString shownTitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user chose an entry.
    void selectionChanged(const std::optional<QString> &selection);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    void rebuild();
    void choose(const std::optional<QString> &selection);
    void refreshLabel();

    AppNames &m_names;
    QList<std::optional<QString>> m_processes;
    std::optional<QString> m_selection;
    bool m_hovering = false;
};

// A preview launch's main window: each time it appears, it is brought to the preview size and
// front, and once its page shows live data the readiness report is written, once per appearance.
#pragma once

#include "engine/E2ELaunch.h"

#include "Platform/CancelToken.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>

class Core;
class QWidget;

class E2EWindowPreparation : public QObject {
    Q_OBJECT
public:
    struct Durations {
        std::chrono::milliseconds deadline { 40000 };
        std::chrono::milliseconds pass { 250 };
        std::chrono::milliseconds settle { 3000 };
    };

    E2EWindowPreparation(Core &core, E2ELaunch launch, bool helperBundled, Durations durations, QObject *parent = nullptr);
    E2EWindowPreparation(Core &core, E2ELaunch launch, bool helperBundled, QObject *parent = nullptr)
        : E2EWindowPreparation(core, std::move(launch), helperBundled, Durations {}, parent) { }
    ~E2EWindowPreparation() override;

    // Follows `window`'s appearances; an appearance cancels the previous preparation.
    void follow(QWidget *window);
    // One preparation; returns when the report is written or the deadline passed.
    QCoro::Task<> prepareWindow(CancelToken token);

    // The first visible normal top-level window: no tool window, popup or dialog.
    static QWidget *mainWindowCandidate();

Q_SIGNALS:
    void finished(bool reported);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Core &m_core;
    E2ELaunch m_launch;
    bool m_helperBundled = false;
    Durations m_durations;
    CancelToken m_current;
    QPointer<QWidget> m_followed;
};

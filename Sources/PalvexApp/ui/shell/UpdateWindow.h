// The "软件更新" window: the update driver's phase drawn as title, subtitle, content and buttons
// that answer the engine through the driver; and the "检查更新…" command.
#pragma once

#include "shell/UpdateDriver.h"

#include <QPointer>
#include <QWidget>

class QAction;
class QVBoxLayout;
class Updater;

namespace UpdateWindowTexts {
// The subtitle's texts need the running version and the site.
struct Context {
    QString runningVersion; // the short version, "" for a development build
    QString siteHost;
    QString downloadPage;
    static Context ofThisBuild();
};
QString title(const UpdatePhase &phase);
QString subtitle(const UpdatePhase &phase, const Context &context);
// "40%": the fraction × 100 cut to a whole number.
QString percent(double fraction);
} // namespace UpdateWindowTexts

class UpdateView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 460;

    UpdateView(UpdateDriver &driver, UpdateWindowTexts::Context context, QWidget *parent = nullptr);
    // The visible button labels, in order (tests).
    QStringList buttonLabels() const;
    QString titleText() const;
    QString subtitleText() const;

private:
    void rebuild();

    UpdateDriver &m_driver;
    UpdateWindowTexts::Context m_context;
    QVBoxLayout *m_layout = nullptr;
};

// Creates, raises and closes the window for the driver; it must go before the driver (the updater).
class UpdateWindowHostImpl final : public QObject, public UpdateWindowHost {
    Q_OBJECT
public:
    UpdateWindowHostImpl(UpdateDriver &driver, UpdateWindowTexts::Context context = UpdateWindowTexts::Context::ofThisBuild());
    ~UpdateWindowHostImpl() override;

    bool exists() const override { return m_window != nullptr; }
    void present() override;
    void raise() override;
    void close() override;
    QWidget *window() const { return m_window; }

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    UpdateDriver &m_driver;
    UpdateWindowTexts::Context m_context;
    QPointer<QWidget> m_window;
};

namespace UpdateCommands {
// "检查更新…" for the application menu: enabled while the engine can check; runs `check()`.
QAction *checkForUpdates(Updater &updater, QObject *parent);
} // namespace UpdateCommands

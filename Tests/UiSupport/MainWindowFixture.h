// The main window on the showcase Core in a temporary home, for the window's tests. A test class
// derives from it after QObject and calls setUpTestCase() from initTestCase(), setUp() from
// init(), tearDown() from cleanup() and tearDownTestCase() from cleanupTestCase().
#pragma once

#include "IdleUiParts.h"
#include "Showcase.h"
#include "TestSupport.h"

#include "shell/Updater.h"
#include "ui/window/MainWindow.h"

#include <memory>

class MainWindowFixture {
protected:
    // Stable rendering, windows that may all close, and the Chinese texts.
    static void setUpTestCase();
    static void tearDownTestCase();
    // The interface in English or Chinese from the bundle's table, in the face `family` (DejaVu
    // Sans, Debian's, or the pictures' Noto Sans CJK SC) and its monospaced sibling.
    static void useInterface(bool english, const QString &family);
    // The window's context calls `actions`.
    void setUp(CoreActions &actions);
    void tearDown();

    Core &core() { return *m_showcase->core; }
    // Made on first use; shown and exposed unless `show` is false.
    MainWindow &window(bool show = true);
    // The pointer entering or leaving `widget`.
    static void hover(QWidget *widget, bool enter);

    std::unique_ptr<TestSupport::TempHome> m_home;
    std::unique_ptr<Showcase::ShowcaseCore> m_showcase;
    IdleClipboard m_clipboard;
    std::unique_ptr<UiContext> m_context;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<MainWindow> m_window;
};

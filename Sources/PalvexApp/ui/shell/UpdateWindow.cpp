/*
 * Shows the software-update flow as a small window whose whole content follows the phase reported
 * by an UpdateDriver. UpdateWindowTexts turns a phase and the build's Context into the title,
 * subtitle and percentage strings. UpdateView listens to the driver's phaseChanged and rebuilds
 * icon, texts, phase content and buttons from scratch each time; its buttons call back into the
 * driver (later, install, skip, cancel, done). UpdateWindowHostImpl registers itself as the
 * driver's window host, creates the view as a top-level dialog on demand and tells the driver when
 * the user closes it. UpdateCommands makes a menu action that starts a check and stays enabled
 * only while the updater can check.
 */
#include "ui/shell/UpdateWindow.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/TokenPalette.h"

#include "shell/BuildInfo.h"
#include "shell/Updater.h"

#include "Platform/DesktopOpen.h"
#include "Platform/Localization.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace UpdateWindowTexts {

// All three values come from build constants, decoded as UTF-8, so they describe the running
// binary rather than anything fetched.
Context Context::ofThisBuild()
{
    return { QString::fromUtf8(BuildInfo::shortVersion), QString::fromUtf8(BuildInfo::siteHost),
        QString::fromUtf8(BuildInfo::downloadPage) };
}

namespace {
// A text with "%@" is translated before the value goes in.
QString filled(const QString &text, const QString &value)
{
    // The text with the "%@" marker still in it is what gets translated, so the lookup finds it.
    // The value itself is never translated, and replace() fills every "%@". For example, "Palvex
    // %@ 可用" with "2.1" becomes the translated sentence with "2.1" in place of the marker.
    QString translated = Localization::translate(text);
    return translated.replace(u"%@"_s, value);
}
} // namespace

// Each phase kind has its own title. The empty string after the switch is only reached for a kind
// value that no case handles.
QString title(const UpdatePhase &phase)
{
    switch (phase.kind) {
    case UpdatePhase::checking: return Localization::translate(u"正在检查更新…"_s);
    case UpdatePhase::found: return filled(u"Palvex %@ 可用"_s, phase.version);
    case UpdatePhase::downloading: return Localization::translate(u"正在下载更新…"_s);
    case UpdatePhase::extracting: return Localization::translate(u"正在准备安装…"_s);
    case UpdatePhase::ready: return Localization::translate(u"更新已准备好"_s);
    case UpdatePhase::installing: return Localization::translate(u"正在安装…"_s);
    case UpdatePhase::upToDate: return Localization::translate(u"已是最新版本"_s);
    case UpdatePhase::installed: return Localization::translate(u"更新完成"_s);
    case UpdatePhase::failed: return Localization::translate(u"无法完成更新"_s);
    }
    return {};
}

// The checking text adds the site host, untranslated, after the translated prefix. The found text
// adds " · " and the download size only when the phase carries a size. A failure shows its own
// translated message.
QString subtitle(const UpdatePhase &phase, const Context &context)
{
    switch (phase.kind) {
    case UpdatePhase::checking: return Localization::translate(u"正在连接 "_s) + context.siteHost;
    case UpdatePhase::found: {
        QString text = filled(u"当前版本 %@"_s, context.runningVersion);
        if (phase.size)
            text += u" · "_s + filled(u"下载 %@"_s, *phase.size);
        return text;
    }
    case UpdatePhase::downloading:
    case UpdatePhase::extracting: return Localization::translate(u"可以继续使用 Palvex，完成后会提示你安装"_s);
    case UpdatePhase::ready: return Localization::translate(u"安装时 Palvex 会退出并自动重新打开，代理会短暂断开"_s);
    case UpdatePhase::installing: return Localization::translate(u"Palvex 会在安装后重新打开"_s);
    case UpdatePhase::upToDate: return filled(u"Palvex %@ 是目前的最新版本"_s, context.runningVersion);
    case UpdatePhase::installed: return filled(u"现在运行的是 Palvex %@"_s, context.runningVersion);
    case UpdatePhase::failed: return Localization::translate(phase.failure);
    }
    return {};
}

// The cast truncates rather than rounds, so 0.987 gives "98%" and only a full 1.0 gives "100%".
QString percent(double fraction)
{
    return QString::number(int(fraction * 100)) + u'%';
}

} // namespace UpdateWindowTexts

namespace {

QLabel *label(const QString &text, DS::FontToken font, DS::ColorToken tone, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(DS::font(font));
    TokenPalette::bind(l, QPalette::WindowText, tone);
    return l;
}

// Every button made here gets a shortcut by its kind: Escape for a secondary button and Return for
// a primary one. So in each phase Esc means later, cancel or close, and Return means the main
// action. The shared object name is what buttonLabels looks for.
CapsuleButton *button(const QString &text, CapsuleButton::Kind kind, QWidget *parent)
{
    auto *b = new CapsuleButton(Localization::translate(text), kind, parent);
    b->setLarge(true);
    b->setFill(true);
    b->setObjectName(u"updateButton"_s);
    if (kind == CapsuleButton::Kind::secondary)
        b->setShortcut(QKeySequence(Qt::Key_Escape));
    else
        b->setShortcut(QKeySequence(Qt::Key_Return));
    return b;
}

} // namespace

// The view keeps a reference to the driver and redraws on every phaseChanged. The first rebuild
// here draws the phase the driver is already in.
UpdateView::UpdateView(UpdateDriver &driver, UpdateWindowTexts::Context context, QWidget *parent)
    : QWidget(parent)
    , m_driver(driver)
    , m_context(std::move(context))
{
    setFixedWidth(fixedWidth);
    setAutoFillBackground(true);
    TokenPalette::bind(this, QPalette::Window, DS::ColorToken::page);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(28, 28, 28, 24);
    m_layout->setSpacing(0);
    connect(&m_driver, &UpdateDriver::phaseChanged, this, &UpdateView::rebuild);
    rebuild();
}

// Only widgets named by button() are counted. The skip link is a TextLink without that name, so it
// never appears in the list.
QStringList UpdateView::buttonLabels() const
{
    QStringList labels;
    for (const QAbstractButton *b : findChildren<QAbstractButton *>(u"updateButton"_s))
        labels << b->text();
    return labels;
}

QString UpdateView::titleText() const
{
    const QLabel *l = findChild<QLabel *>(u"updateTitle"_s);
    return l ? l->text() : QString();
}

QString UpdateView::subtitleText() const
{
    const QLabel *l = findChild<QLabel *>(u"updateSubtitle"_s);
    return l ? l->text() : QString();
}

void UpdateView::rebuild()
{
    // A nested layout is its own item: deleting the item deletes it. The widgets go below.
    while (QLayoutItem *item = m_layout->takeAt(0))
        delete item;
    // Deferred deletion keeps a button alive until control returns to the event loop. This matters
    // if a driver call made from that button's click emits phaseChanged and so runs this rebuild.
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        child->deleteLater();
    // The phase is copied once, so the texts, content and buttons below all describe the same
    // snapshot.
    const UpdatePhase phase = m_driver.phase();

    // The application's own icon, as the update is of this application.
    auto *icon = new QLabel(this);
    icon->setObjectName(u"updateIcon"_s);
    icon->setFixedSize(64, 64);
    // The pixmap is requested at the widget's device pixel ratio, so the 64×64 icon stays sharp on
    // high-density screens.
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(64, 64), devicePixelRatioF()));
    m_layout->addWidget(icon, 0, Qt::AlignHCenter);
    m_layout->addSpacing(12);
    QLabel *title = label(UpdateWindowTexts::title(phase), DS::FontToken::title, DS::ColorToken::ink, this);
    title->setObjectName(u"updateTitle"_s);
    title->setAlignment(Qt::AlignHCenter);
    m_layout->addWidget(title);
    m_layout->addSpacing(6);
    QLabel *subtitle = label(UpdateWindowTexts::subtitle(phase, m_context), DS::FontToken::small, DS::ColorToken::ink2, this);
    subtitle->setObjectName(u"updateSubtitle"_s);
    subtitle->setAlignment(Qt::AlignHCenter);
    subtitle->setWordWrap(true);
    subtitle->setContentsMargins(12, 0, 12, 0);
    m_layout->addWidget(subtitle);

    // The phase's content.
    QWidget *content = nullptr;
    switch (phase.kind) {
    case UpdatePhase::found:
        // A found phase with empty release notes adds no card; only the title, subtitle and
        // buttons show.
        if (!phase.notes.isEmpty()) {
            auto *card = new CardSurface(this);
            card->setRadius(16);
            auto *column = new QVBoxLayout(card);
            column->setContentsMargins(16, 16, 16, 16);
            column->setSpacing(8);
            column->addWidget(label(Localization::translate(u"更新内容"_s), DS::FontToken::smallStrong, DS::ColorToken::ink2, card));
            auto *scroll = new QScrollArea(card);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            // Long release notes scroll inside a box at most 180 pixels tall instead of stretching
            // the window.
            scroll->setMaximumHeight(180);
            // The card shows through.
            scroll->setAutoFillBackground(false);
            scroll->viewport()->setAutoFillBackground(false);
            QLabel *notes = label(Localization::translate(phase.notes), DS::FontToken::small, DS::ColorToken::ink, scroll);
            notes->setWordWrap(true);
            notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
            notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            notes->setAutoFillBackground(false);
            scroll->setWidget(notes);
            column->addWidget(scroll);
            content = card;
        }
        break;
    case UpdatePhase::downloading:
    case UpdatePhase::extracting:
    case UpdatePhase::checking:
    case UpdatePhase::installing: {
        auto *box = new QWidget(this);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto *bar = new QProgressBar(box);
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        TokenPalette::bind(bar, QPalette::Highlight, DS::ColorToken::accent);
        // Only downloading and extracting with a known fraction get a filled bar and a percentage.
        // The bar runs from 0 to 1000, so a fraction of 0.5 sets 500 and shows "50%". Every other
        // case gets range 0–0, Qt's busy indicator.
        const bool determinate = (phase.kind == UpdatePhase::downloading || phase.kind == UpdatePhase::extracting)
            && phase.fraction.has_value();
        if (determinate) {
            bar->setRange(0, 1000);
            bar->setValue(int(*phase.fraction * 1000));
        } else {
            bar->setRange(0, 0);
        }
        // Checking and installing never have a fraction, so their busy bar is held at a fixed
        // width of 120.
        if (phase.kind == UpdatePhase::checking || phase.kind == UpdatePhase::installing)
            bar->setFixedWidth(120);
        column->addWidget(bar, 0, Qt::AlignHCenter);
        if (determinate) {
            QLabel *pct = label(UpdateWindowTexts::percent(*phase.fraction), DS::FontToken::caption, DS::ColorToken::ink3, box);
            pct->setObjectName(u"updatePercent"_s);
            pct->setAlignment(Qt::AlignHCenter);
            column->addWidget(pct);
        }
        content = box;
        break;
    }
    case UpdatePhase::failed:
    case UpdatePhase::upToDate:
    case UpdatePhase::installed: {
        const bool failed = phase.kind == UpdatePhase::failed;
        auto *symbol = new SymbolView(failed ? u"exclamationmark.triangle.fill"_s : u"checkmark.circle.fill"_s, this);
        symbol->setGlyphSize(failed ? 26 : 28);
        symbol->setTone(failed ? DS::ColorToken::warn : DS::ColorToken::ok);
        symbol->setFixedSize(32, 32);
        content = symbol;
        break;
    }
    case UpdatePhase::ready:
        break;
    }
    if (content) {
        m_layout->addSpacing(18);
        // Only the status symbol is centred. The notes card and the progress box are added without
        // alignment, so the layout fills the width with them.
        m_layout->addWidget(content, 0, content->inherits("SymbolView") ? Qt::AlignHCenter : Qt::Alignment());
    }

    // The phase's buttons.
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(12);
    // The secondary button goes before the primary, and a null button is skipped. A row can
    // therefore hold one button or two.
    const auto row = [&](CapsuleButton *secondary, CapsuleButton *primary) {
        auto *line = new QHBoxLayout;
        line->setSpacing(10);
        if (secondary)
            line->addWidget(secondary);
        if (primary)
            line->addWidget(primary);
        buttons->addLayout(line);
    };
    // The lambdas capture the driver pointer, not the view, because the driver is the object they
    // call.
    UpdateDriver *driver = &m_driver;
    switch (phase.kind) {
    case UpdatePhase::found: {
        auto *later = button(u"稍后"_s, CapsuleButton::Kind::secondary, this);
        auto *install = button(u"下载并安装"_s, CapsuleButton::Kind::primary, this);
        connect(later, &QAbstractButton::clicked, this, [driver] { driver->later(); });
        connect(install, &QAbstractButton::clicked, this, [driver] { driver->install(); });
        row(later, install);
        auto *skip = new TextLink(Localization::translate(u"跳过此版本"_s), DS::FontToken::small, this);
        skip->setTone(DS::ColorToken::ink3);
        skip->setObjectName(u"updateSkip"_s);
        connect(skip, &QAbstractButton::clicked, this, [driver] { driver->skip(); });
        buttons->addWidget(skip, 0, Qt::AlignHCenter);
        break;
    }
    case UpdatePhase::checking:
    case UpdatePhase::downloading: {
        auto *cancel = button(u"取消"_s, CapsuleButton::Kind::secondary, this);
        connect(cancel, &QAbstractButton::clicked, this, [driver] { driver->cancel(); });
        row(cancel, nullptr);
        break;
    }
    case UpdatePhase::ready: {
        auto *later = button(u"稍后"_s, CapsuleButton::Kind::secondary, this);
        auto *install = button(u"安装并重新打开"_s, CapsuleButton::Kind::primary, this);
        connect(later, &QAbstractButton::clicked, this, [driver] { driver->later(); });
        connect(install, &QAbstractButton::clicked, this, [driver] { driver->install(); });
        row(later, install);
        break;
    }
    case UpdatePhase::upToDate:
    case UpdatePhase::installed: {
        auto *done = button(u"完成"_s, CapsuleButton::Kind::primary, this);
        connect(done, &QAbstractButton::clicked, this, [driver] { driver->done(); });
        row(nullptr, done);
        break;
    }
    case UpdatePhase::failed: {
        auto *close = button(u"关闭"_s, CapsuleButton::Kind::secondary, this);
        auto *page = button(u"前往下载页"_s, CapsuleButton::Kind::primary, this);
        connect(close, &QAbstractButton::clicked, this, [driver] { driver->done(); });
        // The address is copied into the lambda, so a click opens the download page held when this
        // row was built. Afterwards done() ends the flow.
        const QString address = m_context.downloadPage;
        connect(page, &QAbstractButton::clicked, this, [driver, address] {
            DesktopOpen::open(QUrl(address));
            driver->done();
        });
        row(close, page);
        break;
    }
    case UpdatePhase::extracting:
    case UpdatePhase::installing:
        break;
    }
    // Extracting and installing make no buttons. The empty layout was never added to anything, so
    // it is deleted here.
    if (buttons->count() > 0) {
        m_layout->addSpacing(20);
        m_layout->addLayout(buttons);
    } else {
        delete buttons;
    }
    // The width is fixed, so only the height follows the new content. The enclosing window is
    // resized too when the view sits inside another widget.
    adjustSize();
    if (QWidget *top = window(); top != this)
        top->adjustSize();
}

UpdateWindowHostImpl::UpdateWindowHostImpl(UpdateDriver &driver, UpdateWindowTexts::Context context)
    : m_driver(driver)
    , m_context(std::move(context))
{
    // The driver reaches this host through setWindowHost, and the destructor clears that link
    // again.
    m_driver.setWindowHost(this);
}

UpdateWindowHostImpl::~UpdateWindowHostImpl()
{
    // The driver is unlinked before closing. close() also removes the filter first, so tearing
    // down the host never reports a close by the user.
    m_driver.setWindowHost(nullptr);
    close();
}

void UpdateWindowHostImpl::present()
{
    // At most one window exists at a time; a second present() only shows and raises the current
    // one.
    if (!m_window) {
        auto *view = new UpdateView(m_driver, m_context);
        // The window deletes itself once closed. m_window is cleared either in close() or in
        // eventFilter when the user closes it.
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->setWindowTitle(Localization::translate(u"软件更新"_s));
        view->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        view->installEventFilter(this);
        m_window = view;
        // A new window opens in the middle of the screen the pointer is on, at its own size.
        view->adjustSize();
        // The screen under the pointer is used, with the primary screen as the fallback. If
        // neither exists, the window keeps its default position.
        const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame(QPoint(), view->size());
            frame.moveCenter(screen->availableGeometry().center());
            view->move(frame.topLeft());
        }
    }
    m_window->show();
    raise();
}

void UpdateWindowHostImpl::raise()
{
    if (!m_window)
        return;
    m_window->raise();
    m_window->activateWindow();
}

void UpdateWindowHostImpl::close()
{
    if (!m_window)
        return;
    QWidget *window = m_window;
    m_window = nullptr;
    window->removeEventFilter(this); // not a close by the user
    window->close();
}

bool UpdateWindowHostImpl::eventFilter(QObject *watched, QEvent *event)
{
    // The filter is only installed while this host still owns the window, so any Close event that
    // reaches it comes from the user. The event is not consumed, so the window still closes and
    // deletes itself.
    if (watched == m_window && event->type() == QEvent::Close) {
        m_window = nullptr;
        m_driver.windowClosedByUser();
    }
    return QObject::eventFilter(watched, event);
}

namespace UpdateCommands {

QAction *checkForUpdates(Updater &updater, QObject *parent)
{
    auto *action = new QAction(Localization::translateKey(u"检查更新…"_s), parent);
    action->setIcon(QIcon());
    // The enabled state is set at creation and then follows every stateChanged. The menu item is
    // greyed out whenever canCheck() is false.
    action->setEnabled(updater.canCheck());
    QObject::connect(&updater, &Updater::stateChanged, action, [action, &updater] { action->setEnabled(updater.canCheck()); });
    // The updater is the context object of this connection, so triggering the action does nothing
    // once the updater is destroyed.
    QObject::connect(action, &QAction::triggered, &updater, [&updater] { updater.check(); });
    return action;
}

} // namespace UpdateCommands

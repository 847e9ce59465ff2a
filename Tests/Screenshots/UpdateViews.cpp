// Pictures of the "软件更新" window in four of its phases.
#include "ShowcaseViews.h"

#include "ui/shell/UpdateWindow.h"
#include "Platform/Localization.h"

#include <QGridLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// Both availability calls are ignored, so the drivers report to nothing outside their own views.
struct NoAvailability final : UpdateAvailability {
    void setAvailableVersion(std::optional<QString>) override { }
    void setAvailableReady(bool) override { }
};

// Drivers outlive the pictures' views.
struct Drivers {
    // Declared before the drivers, because members are built in order and each driver takes this
    // object by reference.
    NoAvailability availability;
    UpdateDriver found { availability };
    UpdateDriver downloading { availability };
    UpdateDriver ready { availability };
    UpdateDriver failed { availability };

    // Each driver is brought to one phase: an update found, a download partly received, ready to
    // install, and failed.
    Drivers()
    {
        UpdateFeedItem item;
        item.shortVersion = u"1.5.0"_s;
        // The feed's own notes, in the language of the run.
        item.description = Localization::isEnglish()
            ? u"<ul><li>Faster latency tests</li><li>The system proxy comes back after sleep</li><li>Subscription updates show the traffic left</li></ul>"_s
            : u"<ul><li>更快的延迟测试</li><li>修复系统代理在睡眠后未恢复的问题</li><li>订阅更新显示剩余流量</li></ul>"_s;
        // The found update carries its version, notes and length. Replies are answered with
        // dismiss and go nowhere.
        item.length = 23'400'000;
        found.updateFound(item, UpdateSessionState { true, UpdateStage::notDownloaded },
            UpdateReply<UpdateChoice>([](UpdateChoice) {}, UpdateChoice::dismiss));
        downloading.downloadStarted([] {});
        // 1600 of 4000 received, so the download is shown part way.
        downloading.downloadLengthKnown(4000);
        downloading.downloadReceived(1600);
        ready.readyToInstall(UpdateReply<UpdateChoice>([](UpdateChoice) {}, UpdateChoice::dismiss));
        failed.updaterFailed(u"更新文件校验失败"_s, UpdateSignal([](bool) {}, true));
    }
};

Drivers &drivers()
{
    // A static instance, built on the first picture and kept for the whole run.
    static Drivers instance;
    return instance;
}

void updateWindow(QWidget *page)
{
    // Holds the running version, a site and a download link, shared by all four views.
    const UpdateWindowTexts::Context context { u"1.4.2"_s, u"palvex.dev"_s, u"https://palvex.dev/download"_s };
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setSpacing(20);
    Drivers &d = drivers();
    grid->addWidget(new UpdateView(d.found, context, page), 0, 0, Qt::AlignTop);
    grid->addWidget(new UpdateView(d.downloading, context, page), 0, 1, Qt::AlignTop);
    grid->addWidget(new UpdateView(d.ready, context, page), 1, 0, Qt::AlignTop);
    grid->addWidget(new UpdateView(d.failed, context, page), 1, 1, Qt::AlignTop);
    // The empty third row takes the spare height, so both rows of views stay at the top.
    grid->setRowStretch(2, 1);
}

} // namespace

std::vector<ShowcaseView> updateViews()
{
    return { { u"update-window"_s, { 1000, 800 }, updateWindow } };
}

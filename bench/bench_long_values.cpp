// The nodes and subscriptions pages over a profile holding one megabyte-long value each way a
// user can write one: a [Proxy] server of 1 MB and a subscription's 1 MB policy-regex-filter,
// beside a few ordinary nodes and subscriptions. Each page opened (built, the file read, laid out
// and painted), revisited (hidden and shown again, which rereads the file) and resized (laid out
// and painted at a new width). Offscreen; the CPU column is the main thread's.
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/pages/nodes/NodesView.h"
#include "ui/pages/subscriptions/SubscriptionsView.h"

#include "Platform/Defaults.h"

#include "OffscreenPageBench.h"

#include <QFile>
#include <QListView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int longValue = 1 << 20;

using benchpage::home;
using benchpage::NoClipboard;
using benchpage::QuietActions;

// A megabyte of varied letters, as a pasted blob would be (a repeated letter shapes faster).
QByteArray blob()
{
    const QByteArray alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-";
    QByteArray value;
    value.reserve(longValue);
    for (int i = 0; i < longValue; ++i)
        value += alphabet.at((i * 7 + i / 37) % alphabet.size());
    return value;
}

QByteArray profileText()
{
    QByteArray text = "[General]\nloglevel = info\n\n[Proxy]\n";
    // First, so that its row is in view.
    text += "Long = ss, " + blob() + ".example.net, 8388, encrypt-method=aes-256-gcm, password=bench\n";
    for (int i = 0; i < 20; ++i)
        text += "HK-" + QByteArray::number(i) + " = ss, node" + QByteArray::number(i)
            + ".example.net, 8388, encrypt-method=aes-256-gcm, password=bench\n";
    text += "\n[Proxy Group]\nProxy = select, HK-0, Long, DIRECT\n\n[Subscription]\n";
    text += "Filtered = policy-path=https://sub.example.com/list, policy-regex-filter=" + blob()
        + ", update-interval=86400\n";
    for (int s = 0; s < 4; ++s)
        text += "Sub" + QByteArray::number(s) + " = policy-path=https://sub" + QByteArray::number(s)
            + ".example.com/list, update-interval=86400\n";
    text += "\n[Rule]\nFINAL,Proxy\n";
    return text;
}

struct Pages {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    QuietActions actions;
    NoClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    QWidget *view = nullptr;
    int width = 1100;

    Pages()
    {
        core = std::make_unique<Core>(*defaults, home().path() + u"/profiles"_s, std::nullopt, false,
            CoreServices::system());
        benchpage::useProfile(*core, u"Long.conf"_s, profileText());
        CoreStateInjector inject(*core);
        inject.setCatalogNodes({});
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        window = std::make_unique<QWidget>();
        window->resize(width, 820);
        new QVBoxLayout(window.get());
        window->show();
        QCoreApplication::processEvents();
    }

    void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (auto *nodes = qobject_cast<NodesView *>(view))
            nodes->list()->doItemsLayout();
        window->repaint();
    }

    void open(bool nodes)
    {
        delete view;
        if (nodes)
            view = new NodesView(*context, {}, window.get());
        else
            view = new SubscriptionsView(*context, [](std::optional<Pane>) { }, window.get());
        window->layout()->addWidget(view);
        view->show();
        settle();
    }

    void revisit()
    {
        view->hide();
        view->show();
        settle();
    }

    void resize()
    {
        width = width == 1100 ? 900 : 1100;
        window->resize(width, 820);
        settle();
    }
};

Pages *pages = nullptr;

void BM_LongValueNodesOpen(benchmark::State &state)
{
    for (auto _ : state)
        pages->open(true);
    state.counters["rows"] = double(static_cast<NodesView *>(pages->view)->visibleCount());
}
BENCHMARK(BM_LongValueNodesOpen)->Unit(benchmark::kMillisecond);

void BM_LongValueNodesRevisit(benchmark::State &state)
{
    pages->open(true);
    for (auto _ : state)
        pages->revisit();
}
BENCHMARK(BM_LongValueNodesRevisit)->Unit(benchmark::kMillisecond);

void BM_LongValueNodesResize(benchmark::State &state)
{
    pages->open(true);
    for (auto _ : state)
        pages->resize();
}
BENCHMARK(BM_LongValueNodesResize)->Unit(benchmark::kMillisecond);

void BM_LongValueSubscriptionsOpen(benchmark::State &state)
{
    for (auto _ : state)
        pages->open(false);
    state.counters["cards"] = double(static_cast<SubscriptionsView *>(pages->view)->sources().size());
}
BENCHMARK(BM_LongValueSubscriptionsOpen)->Unit(benchmark::kMillisecond);

void BM_LongValueSubscriptionsRevisit(benchmark::State &state)
{
    pages->open(false);
    for (auto _ : state)
        pages->revisit();
}
BENCHMARK(BM_LongValueSubscriptionsRevisit)->Unit(benchmark::kMillisecond);

void BM_LongValueSubscriptionsResize(benchmark::State &state)
{
    pages->open(false);
    for (auto _ : state)
        pages->resize();
}
BENCHMARK(BM_LongValueSubscriptionsResize)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return benchpage::runOffscreen(argc, argv, pages);
}

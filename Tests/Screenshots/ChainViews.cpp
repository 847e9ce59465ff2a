// Pictures of the proxy chain editor over the showcase profile: a new chain (Chain 2, since Work.conf
// has a Chain) refused with the 2–16 message; an existing chain of a local node, one that is gone
// and a catalogue node, its entry dragged over its exit; and the sheet while the node list is
// still being read.
#include "ShowcaseViews.h"

#include "ui/kit/Buttons.h"
#include "ui/pages/nodes/ChainEditorRequest.h"
#include "ui/pages/nodes/ProxyChainEditor.h"
#include "ui/pages/nodes/ProxyChainHopRow.h"

#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "Showcase.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The catalogue answered at once from catalog.json.
struct CatalogueActions final : IdleCoreActions, NoConfigCommands {
    CatalogueActions() { config = this; }
    QCoro::Task<SubscriptionCatalog> subscriptionCatalog(QString) override { co_return Showcase::catalog(); }
};

struct ChainContext {
    Showcase::ShowcaseCore showcase;
    CatalogueActions answering;
    ScriptedCoreActions waiting; // never released: the node list stays loading
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> loaded;
    std::unique_ptr<UiContext> loading;
    ChainContext()
    {
        loaded = std::make_unique<UiContext>(UiContext { *showcase.core, answering, clipboard });
        loading = std::make_unique<UiContext>(UiContext { *showcase.core, waiting, clipboard });
    }
};

ChainContext &chains()
{
    static ChainContext instance;
    return instance;
}

ProxyChainEditor *place(UiContext &context, const std::optional<ConfigGroup> &group, QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    auto *sheet = new ProxyChainEditor(context, *ChainEditorRequest::make(*chains().showcase.core, group), page);
    sheet->setParent(page, Qt::Widget);
    sheet->setAutoFillBackground(true);
    // The page is the ideal size and the margins: the sheet fills it.
    row->addWidget(sheet, 1);
    return sheet;
}

ConfigGroup chain(const QStringList &members)
{
    ConfigGroup group;
    group.name = u"Chain"_s;
    group.type = u"relay"_s;
    group.members = members;
    return group;
}

void newChain(QWidget *page)
{
    ProxyChainEditor *sheet = place(*chains().loaded, std::nullopt, page);
    sheet->load();
    sheet->saveButton()->click();
}

void editChain(QWidget *page)
{
    ProxyChainEditor *sheet = place(*chains().loaded,
        chain({ u"HK-01"_s, u"@Retired/SG%2005"_s, u"@Airport/JP%2001"_s }), page);
    sheet->load();
    // Mid-drag once the rows have their places: the entry held over the exit.
    QTimer::singleShot(0, sheet, [sheet] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QList<ProxyChainHopRow *> rows = sheet->rows();
        sheet->dragMoved(sheet->hops().at(0).id, QRectF(rows.at(2)->geometry()).center());
    });
}

void loadingChain(QWidget *page)
{
    ProxyChainEditor *sheet = place(*chains().loading, chain({ u"HK-01"_s, u"JP-Tokyo"_s }), page);
    sheet->load();
}

} // namespace

std::vector<ShowcaseView> chainViews()
{
    // As tall as the sheet makes itself: it grows past its ideal height to keep three hops and an
    // error line whole.
    const QSize size(ProxyChainEditor::idealWidth + 32, 0);
    return { { u"sheet-chain-new"_s, size, newChain }, { u"sheet-chain-edit"_s, size, editChain },
        { u"sheet-chain-loading"_s, size, loadingChain } };
}

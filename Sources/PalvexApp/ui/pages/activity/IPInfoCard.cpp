/*
 * Builds the IP card: a header with the subtitle and refresh button, the two family tiles in an
 * IPFamilyLayout, and the local address section. follow redraws everything from Core's public IP
 * state on each Core signal. followRoute and followIPv6Setting compare against the last route key
 * and IPv6 setting, and ask for a refresh only on a change made while shown. m_onScreen, set in
 * showEvent and cleared in hideEvent, gates every background refresh, and the pass timer runs only
 * while shown. readLocal is the only place the local addresses are reread; its result decides
 * whether pass and activation force the lookup.
 */
#include "IPInfoCard.h"

#include "IPAddressTile.h"
#include "IPFamilyLayout.h"
#include "IPInfoRules.h"
#include "IPInfoTexts.h"
#include "LocalAddressSection.h"

#include "ui/kit/AppActivation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/Symbols.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/PublicIP.h"
#include "engine/Routing.h"
#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::FontToken;

namespace {

// The line between the tiles and the local section: the hairline with the tertiary ink over it.
class SectionDivider : public QWidget {
public:
    explicit SectionDivider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), DS::color(ColorToken::hairline, this));
        // The hairline is painted first, then ink3 at 8% opacity over it, which tints the line.
        p.setOpacity(0.08);
        p.fillRect(rect(), DS::color(ColorToken::ink3, this));
    }
};

bool isRunning(const Core &core)
{
    return core.state() == CoreState::running();
}

} // namespace

// m_ipv6Enabled starts from the config so a profile change before the first show has a value to
// compare against; showEvent reads it again.
IPInfoCard::IPInfoCard(UiContext &context, LocalAddressSource &addresses, AppActivation &activation, QWidget *parent)
    : CardSurface(parent)
    , m_context(context)
    , m_addresses(addresses)
    , m_ipv6Enabled(context.core.config().summary().ipv6Enabled)
    , m_pass(new QTimer(this))
{
    setObjectName(u"ipInfoCard"_s);
    setRadius(16);
    setMaterial(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *globe = new SymbolView(u"globe"_s, this);
    globe->setGlyphSize(DS::fontSpec(FontToken::heading).pixelSize);
    globe->setTone(ColorToken::accent);
    header->addWidget(globe, 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(new TokenLabel(Localization::translate(IPInfoTexts::title), FontToken::heading, ColorToken::ink, this));
    m_subtitle = new TokenLabel({}, FontToken::caption, ColorToken::ink3, this);
    m_subtitle->setObjectName(u"ipInfoSubtitle"_s);
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    m_refresh = new CapsuleButton(Localization::translateKey(IPInfoTexts::refresh), CapsuleButton::Kind::secondary, this);
    m_refresh->setObjectName(u"ipInfoRefresh"_s);
    m_refresh->setSymbol(u"arrow.clockwise"_s);
    // A press always forces the lookup, unlike the timer and activation paths.
    connect(m_refresh, &QAbstractButton::clicked, this, &IPInfoCard::refreshPressed);
    header->addWidget(m_refresh, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto *tiles = new QWidget(this);
    // Parented to tiles, so the layout becomes the tiles widget's layout; IPv4 is added first, so
    // it takes the left or top place.
    auto *families = new IPFamilyLayout(tiles);
    m_ipv4 = new IPAddressTile(IPFamily::ipv4, tiles);
    m_ipv6 = new IPAddressTile(IPFamily::ipv6, tiles);
    families->addWidget(m_ipv4);
    families->addWidget(m_ipv6);
    // The tile's switch only calls switchIPv6; the tile is not updated here.
    connect(m_ipv6, &IPAddressTile::ipv6Toggled, this, &IPInfoCard::switchIPv6);
    column->addWidget(tiles);

    column->addWidget(new SectionDivider(this));
    m_section = new LocalAddressSection(this);
    column->addWidget(m_section);
    column->addStretch(1);

    // The pass sleeps first: its first read comes a whole interval after the card came on screen.
    m_pass->setTimerType(Qt::PreciseTimer);
    // setPassInterval can replace this; the timer is started only in showEvent.
    m_pass->setInterval(passInterval);
    connect(m_pass, &QTimer::timeout, this, &IPInfoCard::pass);
    // activated ignores this signal while the card is off screen.
    connect(&activation, &AppActivation::becameActive, this, &IPInfoCard::activated);

    const Core &core = context.core;
    for (auto signal : { &Core::statusChanged, &Core::profileChanged, &Core::policiesChanged, &Core::takeoverChanged,
             &Core::publicIPChanged })
        connect(&core, signal, this, &IPInfoCard::follow);
    // The route's key: the profile, the run state, the mode, the policy and the selections.
    for (auto signal : { &Core::statusChanged, &Core::profileChanged, &Core::policiesChanged })
        connect(&core, signal, this, &IPInfoCard::followRoute);
    connect(&core, &Core::profileChanged, this, &IPInfoCard::followIPv6Setting);
    // Draws once from Core's current state, so the card is filled before any signal arrives.
    follow();
}

void IPInfoCard::setPassInterval(std::chrono::milliseconds interval)
{
    m_pass->setInterval(interval);
}

IPAddressTile *IPInfoCard::tile(IPFamily family) const
{
    return family == IPFamily::ipv6 ? m_ipv6 : m_ipv4;
}

QString IPInfoCard::subtitle() const
{
    return m_subtitle->text();
}

void IPInfoCard::follow()
{
    const Core &core = m_context.core;
    const bool direct = IPInfoRules::direct(isRunning(core), core.routing().currentPolicyReference());
    m_subtitle->setText(Localization::translate(IPInfoRules::subtitle(direct)));
    // Refresh is disabled while any family is still loading.
    m_refresh->setEnabled(core.publicIP().loadingFamilies().isEmpty());

    const bool ipv6Enabled = core.config().summary().ipv6Enabled;
    for (IPAddressTile *tile : { m_ipv4, m_ipv6 }) {
        const IPFamily family = tile->family();
        IPInfoRules::TileInput input;
        input.family = family;
        // A family absent from Core's maps leaves info and error empty, and IPInfoRules::tile
        // turns that into a placeholder.
        if (const auto info = core.publicIP().addresses().constFind(family); info != core.publicIP().addresses().cend())
            input.info = *info;
        if (const auto error = core.publicIP().errors().constFind(family); error != core.publicIP().errors().cend())
            input.error = *error;
        input.loading = core.publicIP().loadingFamilies().contains(family);
        input.disabled = family == IPFamily::ipv6 && !ipv6Enabled;
        // Uses m_local as last read. Before the first read it is empty, so on a direct route the
        // IPv6 note shows until addresses arrive.
        input.missingLocalIPv6 = family == IPFamily::ipv6 && IPInfoRules::missingLocalIPv6(direct, m_local);
        tile->setInput(input);
    }
    const bool canSwitch = core.config().canChangeProfile() && !core.config().updatingProxyChain();
    // The switch is usable only when the profile can change, no chain update is running and no
    // IPv6 change is in flight.
    m_ipv6->setSwitchState({ ipv6Enabled, canSwitch && !core.config().settingIPv6() });
}

void IPInfoCard::followRoute()
{
    const QString key = m_context.core.publicIP().routeKey();
    if (key == m_routeKey)
        return;
    // The key is recorded even while hidden; showEvent takes it afresh, so a change made while
    // hidden leads only to the refresh done on show.
    m_routeKey = key;
    if (m_onScreen)
        startRoute();
}

void IPInfoCard::followIPv6Setting()
{
    const bool enabled = m_context.core.config().summary().ipv6Enabled;
    if (enabled == m_ipv6Enabled)
        return;
    m_ipv6Enabled = enabled;
    if (m_onScreen)
        m_context.commands.publicIP.refreshIPInfo(false);
}

void IPInfoCard::startRoute()
{
    // readLocal may call follow itself; the lookup that follows is not forced.
    readLocal();
    m_context.commands.publicIP.refreshIPInfo(false);
}

bool IPInfoCard::readLocal()
{
    QList<LocalIPAddress> fresh = m_addresses.current();
    // QList equality compares element by element. m_local starts empty, so the first read counts
    // as changed whenever any address exists.
    const bool changed = fresh != m_local;
    m_local = std::move(fresh);
    // setAddresses skips rebuilding when the grouped rows are unchanged.
    m_section->setAddresses(m_local);
    if (changed)
        follow(); // the IPv6 note depends on the local addresses
    return changed;
}

void IPInfoCard::showEvent(QShowEvent *event)
{
    CardSurface::showEvent(event);
    // Show events that arrive while the card is already shown do nothing.
    if (m_onScreen)
        return;
    m_onScreen = true;
    // Route key and IPv6 setting are taken afresh, so changes made while hidden do not cause a
    // second refresh after startRoute's.
    m_routeKey = m_context.core.publicIP().routeKey();
    m_ipv6Enabled = m_context.core.config().summary().ipv6Enabled;
    startRoute();
    // The first timeout comes a whole interval after the card is shown.
    m_pass->start();
}

void IPInfoCard::hideEvent(QHideEvent *event)
{
    CardSurface::hideEvent(event);
    m_onScreen = false;
    // While hidden, the timer is stopped and followRoute, followIPv6Setting and activated skip
    // refreshing.
    m_pass->stop();
}

void IPInfoCard::pass()
{
    const bool changed = readLocal();
    // Forced only when the local addresses changed since the last read.
    m_context.commands.publicIP.refreshIPInfo(changed);
}

void IPInfoCard::activated()
{
    if (!m_onScreen)
        return;
    const bool changed = readLocal();
    m_context.commands.publicIP.refreshIPInfo(changed);
}

void IPInfoCard::refreshPressed()
{
    readLocal();
    m_context.commands.publicIP.refreshIPInfo(true);
}

void IPInfoCard::switchIPv6(bool on)
{
    // The coroutine captures the profiles pointer and a QPointer to Core, not this. The QPointer
    // lets it check whether Core still exists before reporting. Any exception from setIPv6 ends it
    // silently. A returned message becomes Core's last action error.
    [](ProfileCommands *profiles, QPointer<Core> core, bool on) -> QCoro::Task<> {
        std::optional<QString> message;
        try {
            message = co_await profiles->setIPv6(on);
        } catch (...) {
            co_return;
        }
        if (message && core)
            core->setLastActionError(*message);
    }(&m_context.commands.profiles, QPointer<Core>(&m_context.core), on);
}

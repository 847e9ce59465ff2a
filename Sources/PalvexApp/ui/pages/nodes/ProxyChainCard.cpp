/*
 * Shows the active profile's proxy chains in one card: each chain gets a line with its name, hop
 * count, latency badge and test, edit and delete buttons, then a line of its hops and a line
 * naming what uses it. refresh() reads the profile, finds its chains and hands the text to
 * rebuild(). rebuild() makes the widgets anew and fills them through updateReferences(),
 * updateLatency() and updateEnabled(); Core's signals call those three directly so a poll or a
 * test result does not rebuild the card. The profile is read again on construction, when the app
 * becomes active, when the refresh key changes, when the editor closes and when a delete ends. A
 * delete goes confirmDelete() → remove() → runDelete(), which awaits the edit command and then
 * refreshes.
 */
#include "ProxyChainCard.h"

#include "ui/kit/BoundedElide.h"

#include "ChainEditorRequest.h"
#include "NodesTexts.h"
#include "ProxyChainEditor.h"

#include "api/NodeReference.h"
#include "config/NodeRecord.h"
#include "config/ProxyChainChanges.h"
#include "config/StructuredConfig.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Latency.h"
#include "engine/PolicyLatencyLookup.h"
#include "engine/Routing.h"
#include "ui/kit/AppActivation.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/Notices.h"
#include "ui/kit/StatusControls.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"

#include "Platform/FileOps.h"
#include "Platform/LastAnswer.h"
#include "Platform/Localization.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <tuple>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::FontToken;

namespace {

// The active profile's text; an unreadable one counts as empty (no chains, no uses).
QString readProfile(const Core &core)
{
    // Only FileError is caught here; any other exception reaches the caller.
    try {
        return core.config().readActiveProfile();
    } catch (const FileError &) {
        return QString();
    }
}

// The card is built anew with the activity and nodes pages, and finding the chains and what uses
// each in a long profile reads all of its text once per chain: both are kept for the same text
// (and, for the uses, the same chains and global exit).
QList<ConfigGroup> chainsIn(const QString &text)
{
    // The cache is static, so every card shares it. A card rebuilt with the same text as an
    // earlier one reuses that card's parse.
    static LastAnswer<QString, QList<ConfigGroup>> kept;
    return kept.get(text, [&] {
        QList<ConfigGroup> chains;
        for (const StructuredConfig::GroupEntry &chain : StructuredConfig(text).chainNodes())
            chains.append(chain.value);
        return chains;
    });
}

// Returns one list per chain, in the chains' order. Index i therefore matches m_chains[i] and
// m_entries[i]. A change in the text, in the chain names or in the global exit gives a new answer.
QList<QStringList> referencesIn(const QString &text, const QList<ConfigGroup> &chains, const std::optional<QString> &global)
{
    QStringList names;
    names.reserve(chains.size());
    for (const ConfigGroup &chain : chains)
        names.append(chain.name);
    // The key holds only the chains' names, not whole groups, because each chain's uses are looked
    // up by name alone.
    static LastAnswer<std::tuple<QString, QStringList, std::optional<QString>>, QList<QStringList>> kept;
    return kept.get({ text, names, global }, [&] {
        QList<QStringList> references;
        for (const QString &name : std::as_const(names))
            references.append(ProxyChainChanges::references(name, text, global));
        return references;
    });
}

// Characters of one name a line of the card shows at most, cut in the middle past that: the lines
// wrap between words, and a name without spaces is one word as wide as it is long (a megabyte
// name would make the card, and the page holding it, millions of pixels wide).
// The chain's own name shares its line with the test and edit buttons: it gets half as many.
constexpr qsizetype shownNameLimit = 64;
// Half of shownNameLimit, because the chain's title shares its line with the buttons.
constexpr qsizetype shownTitleLimit = 32;

// Names within the limit come back as they are. Longer ones lose their middle, so both ends stay
// readable.
QString shownName(const QString &name, qsizetype limit = shownNameLimit)
{
    return BoundedElide::clip(name, Qt::ElideMiddle, limit);
}

// Each member is turned into its label, clipped on its own and joined with
// NodeRecord::hopSeparator. For members A and B the result is "A", the separator, then "B". A
// chain with no members gives an empty line.
QString hops(const ConfigGroup &chain)
{
    QStringList labels;
    labels.reserve(chain.members.size());
    for (const QString &member : chain.members)
        labels.append(shownName(subscriptionNodeLabel(member)));
    return labels.join(NodeRecord::hopSeparator);
}

// No references gives the "unused" text. Otherwise the result is the prefix plus the clipped
// names, joined by ", " in English or by NodesTexts::usesSeparator in other languages.
QString usesText(const QStringList &references)
{
    if (references.isEmpty())
        return Localization::translate(NodesTexts::unused);
    // The names stay as they are; only the words around them follow the language.
    QStringList shown;
    shown.reserve(references.size());
    for (const QString &reference : references)
        shown.append(shownName(reference));
    return Localization::translate(NodesTexts::usesPrefix)
        + shown.join(Localization::isEnglish() ? u", "_s : NodesTexts::usesSeparator);
}

} // namespace

// Builds the header, hint and list column, connects Core's signals, and ends with refresh() so the
// card shows the profile from the start.
ProxyChainCard::ProxyChainCard(UiContext &context, AppActivation &activation, QWidget *parent)
    : CardSurface(parent), m_context(context)
{
    setObjectName(u"proxyChainCard"_s);
    setRadius(16);
    setMaterial(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *symbol = new SymbolView(u"link"_s, this);
    symbol->setGlyphSize(DS::fontSpec(FontToken::heading).pixelSize);
    symbol->setTone(ColorToken::accent);
    header->addWidget(symbol, 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(new TokenLabel(Localization::translate(NodesTexts::chains), FontToken::heading, ColorToken::ink, this));
    titles->addWidget(new TokenLabel(Localization::translate(NodesTexts::chainSubtitle), FontToken::small,
                                     ColorToken::ink3, this));
    header->addLayout(titles);
    header->addStretch(1);
    header->addSpacing(8);
    m_spinner = new SmallSpinner(this);
    m_spinner->setObjectName(u"proxyChainProgress"_s);
    header->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_new = new CapsuleButton(Localization::translateKey(NodesTexts::newChain), CapsuleButton::Kind::secondary, this);
    m_new->setObjectName(u"proxyChainNew"_s);
    m_new->setSymbol(u"plus"_s);
    connect(m_new, &QAbstractButton::clicked, this, &ProxyChainCard::newChain);
    header->addWidget(m_new, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_hint = new TokenLabel(Localization::translate(NodesTexts::chainHint), FontToken::small, ColorToken::ink3, this);
    m_hint->setObjectName(u"proxyChainHint"_s);
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);

    m_list = new QWidget(this);
    m_listColumn = new QVBoxLayout(m_list);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(0);
    column->addWidget(m_list);

    Core &core = m_context.core;
    // A change of path, chain-update flag or reload flag means the file may now differ, so it is
    // read again. Any other profile change only affects what may be edited.
    connect(&core, &Core::profileChanged, this, [this] {
        if (refreshKey() != m_key)
            refresh();
        else
            updateEnabled();
    });
    connect(&core, &Core::policiesChanged, this, [this] {
        // Frequent (polls, test results): the file is read again only when there are chains.
        if (!m_chains.isEmpty())
            updateReferences(readProfile(m_context.core));
        updateLatency();
    });
    // A test's progress and the core's state change both the badges and what may be edited.
    for (const auto signal : { &Core::latencyChanged, &Core::statusChanged })
        connect(&core, signal, this, [this] {
            updateLatency();
            updateEnabled();
        });
    // When the app becomes active, the profile is read again whatever the key says.
    connect(&activation, &AppActivation::becameActive, this, &ProxyChainCard::refresh);
    refresh();
}

// Joins the path and two flags, as in "<path>|true|false" while a chain update runs. When that
// update ends, the key changes to "...|false|false" and the next profileChanged triggers a
// refresh.
QString ProxyChainCard::refreshKey() const
{
    const Core &core = m_context.core;
    return core.config().configPath() + u'|' + (core.config().updatingProxyChain() ? u"true"_s : u"false"_s) + u'|'
        + (core.config().reloading() ? u"true"_s : u"false"_s);
}

void ProxyChainCard::refresh()
{
    // The key is stored before the read. A later profileChanged with the same key then only
    // updates enablement.
    m_key = refreshKey();
    // Counts every read of the file, failed ones included.
    ++m_reads;
    const QString text = readProfile(m_context.core);
    m_chains = chainsIn(text);
    rebuild(text);
}

// Editing needs all three conditions: the profile may be changed, no chain update is running and
// no IPv6 setting is being applied.
bool ProxyChainCard::canEdit() const
{
    const Core &core = m_context.core;
    return core.config().canChangeProfile() && !core.config().updatingProxyChain() && !core.config().settingIPv6();
}

// Each rebuild starts from nothing, so the widgets always match m_chains exactly, one Entry per
// chain and in the same order.
void ProxyChainCard::rebuild(const QString &text)
{
    // Dividers are layout items too, so they go in this loop. Deleting an entry's widget also
    // deletes its labels and buttons.
    while (QLayoutItem *item = m_listColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_entries.clear();
    m_dividers = 0;
    // The hint and the list are never shown together. With no chains only the hint shows.
    m_hint->setVisible(m_chains.isEmpty());
    m_list->setVisible(!m_chains.isEmpty());
    // Example: for chains A, B and C, dividers follow A and B, and m_dividers ends at 2.
    const QString lastName = m_chains.isEmpty() ? QString() : m_chains.last().name;
    for (const ConfigGroup &chain : std::as_const(m_chains)) {
        auto *entry = new QWidget(m_list);
        auto *lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 8, 0, 8);
        lines->setSpacing(10);

        Entry parts;
        parts.name = chain.name;
        auto *top = new QHBoxLayout;
        top->setSpacing(10);
        auto *name = new TokenLabel(shownName(chain.name, shownTitleLimit), FontToken::labelStrong, ColorToken::ink, entry);
        name->setObjectName(u"proxyChainName"_s);
        top->addWidget(name);
        // The count and its suffix are translated as one string, for example "3" plus the suffix
        // for a three-member chain.
        top->addWidget(new TokenLabel(Localization::translate(QString::number(chain.members.size()) + NodesTexts::hopsSuffix),
                                      FontToken::small, ColorToken::ink3, entry));
        top->addStretch(1);
        top->addSpacing(8);
        parts.badge = new LatencyBadge(entry);
        top->addWidget(parts.badge, 0, Qt::AlignVCenter);
        parts.test = new CapsuleButton(Localization::translateKey(NodesTexts::test), CapsuleButton::Kind::secondary, entry);
        parts.test->setObjectName(u"proxyChainTest"_s);
        parts.test->setSymbol(u"gauge.with.dots.needle.33percent"_s);
        parts.edit = new CapsuleButton(Localization::translateKey(NodesTexts::edit), CapsuleButton::Kind::secondary, entry);
        parts.edit->setObjectName(u"proxyChainEdit"_s);
        parts.edit->setSymbol(u"slider.horizontal.3"_s);
        parts.remove = new CapsuleButton(QString(), CapsuleButton::Kind::secondary, entry);
        parts.remove->setObjectName(u"proxyChainDelete"_s);
        parts.remove->setSymbol(u"trash"_s);
        parts.remove->setToolTip(Localization::translateKey(NodesTexts::deleteChain));
        parts.remove->setAccessibleName(Localization::translateKey(NodesTexts::deleteChain));
        // The name is captured by value. The buttons then act on a name, which edit() looks up in
        // m_chains when clicked.
        const QString chainName = chain.name;
        connect(parts.test, &QAbstractButton::clicked, this, [this, chainName] { test(chainName); });
        connect(parts.edit, &QAbstractButton::clicked, this, [this, chainName] { edit(chainName); });
        connect(parts.remove, &QAbstractButton::clicked, this, [this, chainName] { confirmDelete(chainName); });
        for (CapsuleButton *button : { parts.test, parts.edit, parts.remove })
            top->addWidget(button, 0, Qt::AlignVCenter);
        lines->addLayout(top);

        auto *hopLine = new TokenLabel(hops(chain), FontToken::small, ColorToken::ink2, entry);
        hopLine->setObjectName(u"proxyChainHops"_s);
        hopLine->setWordWrap(true);
        lines->addWidget(hopLine);
        parts.uses = new TokenLabel(QString(), FontToken::small, ColorToken::ink3, entry);
        parts.uses->setObjectName(u"proxyChainUses"_s);
        parts.uses->setWordWrap(true);
        lines->addWidget(parts.uses);
        m_listColumn->addWidget(entry);
        m_entries.append(parts);

        // A divider after every entry not named like the last chain.
        if (chain.name != lastName) {
            auto *divider = new QFrame(m_list);
            divider->setObjectName(u"proxyChainDivider"_s);
            divider->setFixedHeight(1);
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, DS::color(ColorToken::hairline, this));
            divider->setPalette(palette);
            m_listColumn->addWidget(divider);
            ++m_dividers;
        }
    }
    // Fills the new entries in a fixed order: the uses lines first, then the badges, then which
    // buttons are enabled.
    updateReferences(text);
    updateLatency();
    updateEnabled();
}

// The global exit is part of the cache key. After the selected global route changes, the uses are
// computed again even when the text is the same.
void ProxyChainCard::updateReferences(const QString &text)
{
    const Core &core = m_context.core;
    const std::optional<QString> global = core.routing().menuGlobalRoute().selected;
    m_references = referencesIn(text, m_chains, global);
    // The loop is bounded by both sizes because the references and the entries come from separate
    // calls.
    for (int i = 0; i < m_references.size() && i < m_entries.size(); ++i)
        m_entries.at(i).uses->setText(usesText(m_references.at(i)));
}

// Builds the set of node names with a test on record and hands it, with the groups and latencies,
// to PolicyLatencyLookup. That lookup resolves each chain's badge by name.
void ProxyChainCard::updateLatency()
{
    const Core &core = m_context.core;
    QSet<QString> tested;
    for (auto it = core.latency().nodeTests().constBegin(); it != core.latency().nodeTests().constEnd(); ++it)
        tested.insert(it.key());
    const PolicyLatencyLookup lookup(core.routing().groups(), core.latency().nodeLatencies(), tested);
    // What an ended run measured is no state of the chain now: it reads as untested until a core runs.
    const bool running = core.state().kind() == CoreState::Kind::running;
    for (const Entry &entry : std::as_const(m_entries))
        entry.badge->setLatency(running ? lookup.latency(entry.name) : std::nullopt,
            running && core.latency().isTestingNode(entry.name));
}

// The test buttons follow the latency commands, not canEdit(). A chain can be tested while the
// profile is locked, but not while it is being tested already or while a chain update runs.
void ProxyChainCard::updateEnabled()
{
    const Core &core = m_context.core;
    const bool editable = canEdit();
    // The spinner is tied only to the chain-update flag, not to reloads.
    m_spinner->setVisible(core.config().updatingProxyChain());
    m_new->setEnabled(editable);
    for (const Entry &entry : std::as_const(m_entries)) {
        entry.test->setEnabled(core.latency().canTestNodes() && !core.latency().isTestingNode(entry.name)
                               && !core.config().updatingProxyChain());
        entry.edit->setEnabled(editable);
        entry.remove->setEnabled(editable);
    }
}

// Built from the stored references, not from the labels, so the texts can be checked without
// reading widgets.
QStringList ProxyChainCard::usesTexts() const
{
    QStringList texts;
    for (const QStringList &uses : m_references)
        texts.append(usesText(uses));
    return texts;
}

QStringList ProxyChainCard::hopsTexts() const
{
    QStringList texts;
    for (const ConfigGroup &chain : m_chains)
        texts.append(hops(chain));
    return texts;
}

QList<CapsuleButton *> ProxyChainCard::testButtons() const
{
    QList<CapsuleButton *> buttons;
    for (const Entry &entry : m_entries)
        buttons.append(entry.test);
    return buttons;
}

QList<CapsuleButton *> ProxyChainCard::editButtons() const
{
    QList<CapsuleButton *> buttons;
    for (const Entry &entry : m_entries)
        buttons.append(entry.edit);
    return buttons;
}

QList<CapsuleButton *> ProxyChainCard::deleteButtons() const
{
    QList<CapsuleButton *> buttons;
    for (const Entry &entry : m_entries)
        buttons.append(entry.remove);
    return buttons;
}

QList<LatencyBadge *> ProxyChainCard::badges() const
{
    QList<LatencyBadge *> shown;
    for (const Entry &entry : m_entries)
        shown.append(entry.badge);
    return shown;
}

void ProxyChainCard::newChain()
{
    openEditor(std::nullopt);
}

// A name that matches no chain opens nothing. With duplicate names, the first match is the one
// edited.
void ProxyChainCard::edit(const QString &name)
{
    for (const ConfigGroup &chain : std::as_const(m_chains)) {
        if (chain.name == name) {
            openEditor(chain);
            return;
        }
    }
}

void ProxyChainCard::openEditor(const std::optional<ConfigGroup> &group)
{
    // While an editor is held, further requests are ignored, so at most one editor comes from this
    // card.
    if (m_editor)
        return;
    // An unreadable profile opens nothing: the request reports its read error.
    const std::optional<ChainEditorRequest> request = ChainEditorRequest::make(m_context.core, group);
    if (!request)
        return;
    // The editor takes the window as parent and deletes itself on close. On finishing, whether
    // accepted or not, the profile is read again.
    auto *editor = new ProxyChainEditor(m_context, *request, window());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::finished, this, &ProxyChainCard::refresh);
    m_editor = editor;
    editor->open();
}

void ProxyChainCard::test(const QString &name)
{
    m_context.commands.latency.testNode(name);
}

void ProxyChainCard::confirmDelete(const QString &name)
{
    // At most one confirmation from this card at a time. A second delete click while one is held
    // does nothing.
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(u"proxyChainDeleteConfirmation"_s);
    box->setWindowModality(Qt::WindowModal);
    const QString title = Localization::translateKey(NodesTexts::deleteChainTitle);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(Localization::translate(NodesTexts::deleteChainMessage));
    QPushButton *remove = box->addButton(Localization::translate(NodesTexts::remove), QMessageBox::DestructiveRole);
    remove->setObjectName(u"confirmProxyChainDelete"_s);
    QPushButton *cancel = box->addButton(Localization::translate(NodesTexts::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(u"cancelProxyChainDelete"_s);
    // Cancel is both the default and the Escape button, so Return or Escape never deletes.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Only a click on the remove button leads to a delete. Every other way of closing the box
    // leaves the profile untouched.
    connect(box, &QDialog::finished, this, [this, box, remove, name] {
        if (box->clickedButton() == remove)
            this->remove(name);
    });
    m_confirmation = box;
    box->open();
}

void ProxyChainCard::remove(const QString &name)
{
    Core &core = m_context.core;
    const QString path = core.config().configPath();
    QString expected;
    try {
        // The text read now goes with the delete request as the expected content of the file at
        // the path.
        expected = core.config().readActiveProfile();
    } catch (const FileError &error) {
        // Never an empty expected text: that would let the delete write over a profile it never read.
        core.setLastActionError(error.message);
        refresh();
        return;
    }
    // The coroutine gets a QPointer to the card and a bare pointer to Core. It guards both itself,
    // since either may be destroyed during the await.
    runDelete(this, &core, &m_context.commands.edits, name, path, expected);
}

QCoro::Task<> ProxyChainCard::runDelete(QPointer<ProxyChainCard> card, Core *core, ProfileEditCommands *edits, QString name,
                                        QString path, QString expected)
{
    // Core is guarded for the same reason: after the await, the error is only reported if Core
    // still exists.
    QPointer<Core> guard(core);
    const std::optional<QString> error
        = co_await edits->deleteProxyChain(std::move(name), std::move(path), std::move(expected));
    // The result is handed over whether it is an error or none.
    if (guard)
        guard->setLastActionError(error);
    // After the delete, the card is refreshed only if it still exists.
    if (card)
        card->refresh();
}

QMessageBox *ProxyChainCard::confirmation() const
{
    return m_confirmation;
}

ProxyChainEditor *ProxyChainCard::editor() const
{
    return m_editor;
}

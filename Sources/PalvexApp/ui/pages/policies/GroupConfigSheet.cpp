#include "GroupConfigSheet.h"

#include "GroupEditorPanes.h"
#include "GroupEditorTexts.h"

#include "api/APIError.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/SheetSizing.h"
#include "ui/kit/Surfaces.h"

#include "Platform/Localization.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>


using namespace Qt::StringLiterals;

namespace {

QWidget *divider(Qt::Orientation orientation, QWidget *parent)
{
    auto *line = new FillSurface(DS::ColorToken::hairline, FillSurface::Shape::rectangle, 0, parent);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

constexpr double libraryShare = 0.42;
constexpr int libraryMinimum = 260;

} // namespace

GroupConfigSheet::GroupConfigSheet(GroupEditorState::Inputs inputs, LoadCatalog loadCatalog, QWidget *parent)
    : QDialog(parent), m_state(new GroupEditorState(std::move(inputs), this)), m_loadCatalog(std::move(loadCatalog))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(Localization::translate(m_state->isNew() ? GroupEditorTexts::newTitle : GroupEditorTexts::editTitle));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new GroupEditorHeader(*m_state, this);
    column->addWidget(m_header);
    column->addWidget(divider(Qt::Horizontal, this));

    m_middle = new QStackedWidget(this);
    m_middle->setMinimumHeight(260);
    m_split = new QWidget(m_middle);
    auto *split = new QHBoxLayout(m_split);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    m_library = new GroupEditorLibrary(*m_state, m_split);
    split->addWidget(m_library);
    split->addWidget(divider(Qt::Vertical, m_split));
    m_members = new GroupEditorMembers(*m_state, m_split);
    split->addWidget(m_members, 1);
    m_split->installEventFilter(this);
    m_middle->addWidget(m_split);
    m_network = new QWidget(m_middle);
    m_middle->addWidget(m_network);
    column->addWidget(m_middle, 1);
    column->addWidget(divider(Qt::Horizontal, this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(24, 16, 24, 16);
    footer->setSpacing(12);
    footer->addStretch(1);
    m_cancel = new CapsuleButton(Localization::translate(GroupEditorTexts::cancel), CapsuleButton::Kind::secondary, this);
    footer->addWidget(m_cancel);
    column->addLayout(footer);

    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_library, &GroupEditorLibrary::retryRequested, this, [this] { refreshNodes(); });
    connect(m_state, &GroupEditorState::groupChanged, this, &GroupConfigSheet::refresh);
    refresh();
    SheetSizing::resizableSheet(this, 820, 720, 560, 680);
}

QCoro::Task<> GroupConfigSheet::refreshNodes()
{
    if (!m_loadCatalog || m_state->loadingNodes())
        co_return;
    m_state->setLoadingNodes(true);
    const quint64 generation = m_generation;
    QPointer<GroupConfigSheet> self(this);
    const LoadCatalog load = m_loadCatalog; // the sheet may be gone when the load ends
    std::optional<SubscriptionCatalog> catalog;
    QString failure;
    // Started from the sheet and its retry without anyone awaiting it: every failure ends here.
    try {
        SubscriptionCatalog loaded = co_await load();
        catalog = std::move(loaded);
    } catch (const APIError &error) {
        failure = error.message;
    } catch (...) {
        failure = GroupEditorTexts::catalogFailed;
    }
    if (!self || self->m_generation != generation)
        co_return;
    if (catalog)
        self->m_state->catalogLoaded(*catalog);
    else
        self->m_state->catalogFailed(failure);
}

void GroupConfigSheet::done(int result)
{
    ++m_generation; // a load still running ends unseen
    m_state->setLoadingNodes(false);
    QDialog::done(result);
}

void GroupConfigSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_started) {
        m_started = true;
        refreshNodes();
    }
}

bool GroupConfigSheet::eventFilter(QObject *watched, QEvent *event)
{
    // The library takes its share of the middle area on every layout, never less than its minimum.
    if (watched == m_split && event->type() == QEvent::Resize)
        m_library->setFixedWidth(std::max(libraryMinimum, int(m_split->width() * libraryShare)));
    return QDialog::eventFilter(watched, event);
}

void GroupConfigSheet::refresh()
{
    m_middle->setCurrentWidget(m_state->group().isNetworkEnvironment() ? m_network : m_split);
}

bool GroupConfigSheet::networkAreaShown() const
{
    return m_middle->currentWidget() == m_network;
}

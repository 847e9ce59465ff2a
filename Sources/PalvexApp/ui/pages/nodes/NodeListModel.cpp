/*
 * Flattens the sections into one list of items. Each section adds a header item, marked by entry
 * -1, followed by one item for each entry index it lists, so rows are addressed by their place in
 * the list and not by name. setContent resets the whole model and caches each node row's latency
 * and testing state from the two source functions. updateLatencies later reads those again and
 * emits dataChanged only over runs of rows whose values moved. data answers header rows and node
 * rows from different sets of roles, and clips user text to joinedLimit for accessibility and
 * tooltips.
 */
#include "NodeListModel.h"

#include "NodesTexts.h"

#include "ui/kit/BoundedElide.h"

#include "Platform/Localization.h"

using namespace Qt::StringLiterals;

namespace {

// Characters of one value a row's joined texts keep: far more than a reader or a tooltip shows.
constexpr qsizetype joinedLimit = 1024;

} // namespace

NodeListModel::NodeListModel(QObject *parent) : QAbstractListModel(parent) { }

void NodeListModel::setContent(QList<NodeBrowserRules::Entry> entries, const QList<NodeBrowserRules::Section> &sections)
{
    // The reset brackets the swap of every container, so views drop their indexes into the old
    // m_items before they go.
    beginResetModel();
    m_entries = std::move(entries);
    m_sections = sections;
    m_items.clear();
    m_nodeCount = 0;
    for (int s = 0; s < m_sections.size(); ++s) {
        // A header item: entry -1 marks it, and its position of 0 is never read for headers.
        m_items.append(Item { -1, s, 0, std::nullopt, false });
        const QList<int> &rows = m_sections.at(s).rows;
        for (int position = 0; position < rows.size(); ++position) {
            // `rows` holds indices into m_entries, and position is the row's place within its
            // section. Example: a section listing {4, 7} yields items (entry 4, position 0) and
            // (entry 7, position 1).
            Item item { rows.at(position), s, position, std::nullopt, false };
            const QString &reference = m_entries.at(item.entry).record.reference;
            // With no source set, the row keeps an unknown latency and testing false. A source set
            // later is only read by the next setContent or updateLatencies.
            if (m_latency)
                item.latency = m_latency(reference);
            if (m_testing)
                item.testing = m_testing(reference);
            m_items.append(item);
            ++m_nodeCount;
        }
    }
    endResetModel();
}

void NodeListModel::setLatencySource(LatencyOf latency, TestingOf testing)
{
    // Only stores the functions; rows already laid out keep their cached values until
    // updateLatencies or setContent reads them.
    m_latency = std::move(latency);
    m_testing = std::move(testing);
}

void NodeListModel::updateLatencies()
{
    // Consecutive changed rows report as one range.
    int first = -1;
    // Emits one dataChanged for rows first to end-1, then closes the run. Example: rows 3, 4 and 5
    // changed and row 6 did not, so flush(6) reports 3 to 5.
    const auto flush = [&](int end) {
        if (first >= 0)
            Q_EMIT dataChanged(index(first), index(end - 1), { LatencyRole, TestingRole });
        first = -1;
    };
    for (int row = 0; row < m_items.size(); ++row) {
        Item &item = m_items[row];
        // A header row ends any open run, so one reported range never spans two sections.
        if (item.entry < 0) {
            flush(row);
            continue;
        }
        const QString &reference = m_entries.at(item.entry).record.reference;
        // Missing sources read as an unknown latency and not testing, the same defaults setContent
        // uses.
        const std::optional<qint64> latency = m_latency ? m_latency(reference) : std::nullopt;
        const bool testing = m_testing && m_testing(reference);
        if (latency == item.latency && testing == item.testing) {
            flush(row);
            continue;
        }
        item.latency = latency;
        item.testing = testing;
        if (first < 0)
            first = row;
    }
    // Closes a run that reaches the last item.
    flush(int(m_items.size()));
}

int NodeListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

Qt::ItemFlags NodeListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Headers stay enabled so they paint normally, but cannot be selected.
    if (isHeader(index.row()))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant NodeListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that are invalid or belong to another model.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Item &item = m_items.at(index.row());
    const NodeBrowserRules::Section &section = m_sections.at(item.section);
    if (item.entry < 0) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return NodeBrowserRules::sectionTitle(section);
        case HeaderRole: return true;
        case LocalRole: return section.local;
        case CountRole: return int(section.rows.size());
        // A section of the profile's own nodes shows the rack symbol; any other section shows the
        // link.
        case SymbolRole: return section.local ? u"server.rack"_s : u"link"_s;
        default: return {};
        }
    }
    const NodeRecord &record = m_entries.at(item.entry).record;
    switch (role) {
    case Qt::DisplayRole: return NodeBrowserRules::title(record);
    // Texts joined from a user's values, each of which may be megabytes long: bounded parts only.
    case Qt::AccessibleTextRole:
        // The title is clipped at its end and the subtitle in its middle, each to joinedLimit,
        // before they are joined with a comma.
        return QString(BoundedElide::clip(NodeBrowserRules::title(record), Qt::ElideRight, joinedLimit) + u", "_s
                       + BoundedElide::clip(NodeBrowserRules::subtitle(record), Qt::ElideMiddle, joinedLimit));
    case Qt::ToolTipRole:
        // The template is translated by key first and the clipped name is substituted afterwards,
        // so the name itself never goes through translation.
        return Localization::translateKey(NodesTexts::rowHelp)
            .replace(u"%@"_s, BoundedElide::clip(record.name, Qt::ElideMiddle, joinedLimit));
    case HeaderRole: return false;
    case SubtitleRole: return NodeBrowserRules::subtitle(record);
    case KindRole: return NodeBrowserRules::shownKind(record);
    case SymbolRole:
        return NodeBrowserRules::kindOf(record) == NodeBrowserRules::RecordKind::chain ? u"link"_s : u"server.rack"_s;
    // An unknown latency is returned as a null QVariant, which the delegate tests with isNull.
    case LatencyRole: return item.latency ? QVariant::fromValue(*item.latency) : QVariant();
    case TestingRole: return item.testing;
    // Position and section size let the delegate rebuild the section's card around this row.
    case PositionRole: return item.position;
    case SectionSizeRole: return int(section.rows.size());
    default: return {};
    }
}

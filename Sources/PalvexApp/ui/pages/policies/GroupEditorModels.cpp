/*
 * Two list models mirror GroupEditorState's visible candidates and the edited group's members.
 * Each keeps its own copy of the rows, changed only through follow when the state signals a
 * change, while flags such as membership, selection and choosing are read live from the state in
 * data. follow compares old and new rows by key and reports appended rows, removed rows or one
 * moved block as such, and resets only otherwise. For selection and catalogue changes, repaint
 * marks every row as changed. Member reordering by drag or moveRows never edits the rows directly:
 * it asks the state to move members, and the rows change only when groupChanged reaches sync.
 */
#include "GroupEditorModels.h"

#include "DraggedRows.h"

#include "api/NodeReference.h"

#include "Platform/Localization.h"

using namespace Qt::StringLiterals;

namespace {

// Only the two exact names count; their titles are translated like the editor's own words.
bool isBuiltIn(const QString &name)
{
    return name == u"DIRECT" || name == u"REJECT";
}

} // namespace

template <typename T>
void FollowingListModel::follow(QList<T> &rows, const QList<T> &next, const std::function<QString(const T &)> &key)
{
    // rows is not touched until the model has announced the change with a begin call, and the
    // matching end call follows each edit.
    const qsizetype old = rows.size();
    const qsizetype size = next.size();
    // Keys taken once, before any row changes.
    QStringList oldKeys;
    QStringList nextKeys;
    oldKeys.reserve(old);
    nextKeys.reserve(size);
    for (const T &row : rows)
        oldKeys.append(key(row));
    for (const T &row : next)
        nextKeys.append(key(row));
    // Comparing precomputed keys keeps the key function from running inside the loops, many times
    // per row.
    const auto same = [&](qsizetype i, qsizetype j) { return oldKeys[i] == nextKeys[j]; };

    // Shared start, then only appended rows.
    qsizetype start = 0;
    // start ends at the first position where the lists differ; if it reaches old, next only adds
    // rows at the end.
    while (start < old && start < size && same(start, start))
        ++start;
    if (start == old) {
        if (size > old) {
            beginInsertRows({}, int(old), int(size - 1));
            rows.append(next.sliced(old));
            endInsertRows();
        }
    } else if (size < old && [&] {
                   // Only removed rows: the next list is an ordered part of this one.
                   qsizetype j = 0;
                   // A greedy scan: every next key must be found, in order, among the old ones.
                   for (qsizetype i = 0; i < old && j < size; ++i)
                       if (same(i, j))
                           ++j;
                   return j == size;
               }()) {
        // kept holds the old positions that survive; for A B C D going to A D, they are 0 and 3.
        QList<qsizetype> kept;
        for (qsizetype i = 0, j = 0; i < old; ++i) {
            if (j < size && same(i, j)) {
                kept.append(i);
                ++j;
            }
        }
        // Runs of removed rows, from the last up, so earlier positions stay valid.
        qsizetype end = old;
        // In that example the pass at k = 2 removes nothing, k = 1 removes rows 1–2 (B C), and k =
        // 0 removes nothing before row 0.
        for (qsizetype k = kept.size(); k >= 0; --k) {
            const qsizetype first = k == 0 ? 0 : kept[k - 1] + 1;
            if (first < end) {
                beginRemoveRows({}, int(first), int(end - 1));
                rows.remove(first, end - first);
                endRemoveRows();
            }
            if (k > 0)
                end = kept[k - 1];
        }
    } else if (size > old && [&] {
                   // Only inserted rows: this list is an ordered part of the next one.
                   qsizetype i = 0;
                   // A greedy scan: every old key must be found, in order, among the next ones.
                   for (qsizetype j = 0; j < size && i < old; ++j)
                       if (same(i, j))
                           ++i;
                   return i == old;
               }()) {
        // Runs of new rows, from the first down: the rows above a run already match.
        qsizetype i = 0;
        // i walks the old rows while j walks the next ones; a run of new rows ends at the next row
        // that matches old row i.
        for (qsizetype j = 0; j < size;) {
            if (i < old && same(i, j)) {
                ++i;
                ++j;
                continue;
            }
            qsizetype end = j;
            while (end < size && !(i < old && same(i, end)))
                ++end;
            beginInsertRows({}, int(j), int(end - 1));
            // Position n in rows already equals position n in next, because every row above it
            // matches.
            for (qsizetype n = j; n < end; ++n)
                rows.insert(n, next[n]);
            endInsertRows();
            j = end;
        }
    } else if (size == old) {
        // One block moved within [start, last]: down (it now ends at last) or up (starts at start).
        qsizetype last = old - 1;
        // The shared tail is trimmed, so [start, last] is the smallest range that differs.
        while (last > start && same(last, last))
            --last;
        const auto matches = [&](qsizetype from, qsizetype to, qsizetype count) {
            for (qsizetype n = 0; n < count; ++n)
                if (!same(from + n, to + n))
                    return false;
            return true;
        };
        bool moved = false;
        // Down: the row now at `start` was k rows further down. Up: the row that was at `start`
        // is now k rows further down.
        qsizetype down = start + 1;
        while (down <= last && !same(down, start))
            ++down;
        qsizetype up = start + 1;
        while (up <= last && !same(start, up))
            ++up;
        // The worked case A B C D to B C A D gives start 0, last 2, down 1 and k 1: B C moved up
        // one, A landed at 2, and the model reports row 0 moving before row 3.
        if (qsizetype k = down - start; down <= last && matches(start + k, start, last - start + 1 - k)
            && matches(start, last - k + 1, k)) {
            // Qt's destination is the row in the old list that the block goes in front of, hence
            // last + 1 for a block that ends at last.
            beginMoveRows({}, int(start), int(start + k - 1), {}, int(last + 1));
            QList<T> block = rows.sliced(start, k);
            rows.remove(start, k);
            for (qsizetype n = 0; n < k; ++n)
                rows.insert(last - k + 1 + n, block[n]);
            endMoveRows();
            moved = true;
        } else if (qsizetype k = up - start; up <= last && matches(last - k + 1, start, k)
                   && matches(start, start + k, last - start + 1 - k)) {
            // The last k rows of the range move in front of start.
            beginMoveRows({}, int(last - k + 1), int(last), {}, int(start));
            QList<T> block = rows.sliced(last - k + 1, k);
            rows.remove(last - k + 1, k);
            for (qsizetype n = 0; n < k; ++n)
                rows.insert(start + n, block[n]);
            endMoveRows();
            moved = true;
        }
        // Two or more separate changes of the same length fall back to a reset.
        if (!moved) {
            beginResetModel();
            rows = next;
            endResetModel();
        }
    } else {
        // Here rows were both added and removed.
        beginResetModel();
        rows = next;
        endResetModel();
    }
    // The keys already match, so this only brings in changed non-key fields; the repaint after
    // follow tells the view about them.
    rows = next; // same keys now; other fields may have changed
}

// ---- Candidates

CandidateListModel::CandidateListModel(GroupEditorState &state, QObject *parent)
    : FollowingListModel(parent), m_state(state), m_rows(state.visibleCandidates())
{
    // Group, library and catalogue changes can change which candidates are visible, so they go
    // through follow.
    connect(&state, &GroupEditorState::groupChanged, this, &CandidateListModel::sync);
    connect(&state, &GroupEditorState::libraryChanged, this, &CandidateListModel::sync);
    connect(&state, &GroupEditorState::catalogChanged, this, &CandidateListModel::sync);
    // Selection changes no row, only the ticks, so a repaint of every row is enough.
    connect(&state, &GroupEditorState::selectionChanged, this, &CandidateListModel::repaint);
}

int CandidateListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CandidateListModel::data(const QModelIndex &index, int role) const
{
    // Only top-level indexes inside the row count are served; anything else gets an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GroupEditorState::Candidate &c = m_rows[index.row()];
    // Candidates with the globe symbol keep their detail untranslated, as built-ins do; every
    // other detail goes through translation.
    const bool node = c.symbol == u"globe";
    switch (role) {
    case TitleRole:
        // Built-ins are the editor's words; other titles are the profile's or the catalogue's.
        return isBuiltIn(c.id) ? Localization::translate(c.title) : c.title;
    case DetailRole:
        return node || isBuiltIn(c.id) ? c.detail : Localization::translate(c.detail);
    case SymbolRole:
        return c.symbol;
    case IdRole:
        return c.id;
    case MemberRole:
        // Membership is checked against the live group rather than a copy, so a repaint is enough
        // to show it.
        return m_state.group().members.contains(c.id);
    case SelectedRole:
        return m_state.nodeSelection().contains(c.id);
    case ChoosingRole:
        return m_state.choosingNodes();
    default:
        return {};
    }
}

void CandidateListModel::sync()
{
    follow<GroupEditorState::Candidate>(m_rows, m_state.visibleCandidates(),
                                        [](const GroupEditorState::Candidate &c) { return c.id; });
    // follow reports only row changes, so titles and marks of rows that stayed are repainted here.
    repaint();
}

void CandidateListModel::repaint()
{
    // An empty list skips the signal, since index(0) would be invalid.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size() - 1)));
}

// ---- Members

MemberListModel::MemberListModel(GroupEditorState &state, QObject *parent)
    : FollowingListModel(parent), m_state(state), m_rows(state.group().members)
{
    connect(&state, &GroupEditorState::groupChanged, this, &MemberListModel::sync);
    connect(&state, &GroupEditorState::catalogChanged, this, &MemberListModel::repaint);
    connect(&state, &GroupEditorState::selectionChanged, this, &MemberListModel::repaint);
}

int MemberListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MemberListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QString &member = m_rows[index.row()];
    switch (role) {
    case TitleRole: {
        const GroupEditorState::MemberRow row = m_state.memberRow(member);
        // The fixed titles and an imported group's " · 策略组" are translated; names are not.
        const bool fixed = row.title != member && (isBuiltIn(member) || row.title.endsWith(u" · 策略组"));
        return fixed ? Localization::translate(row.title) : row.title;
    }
    case DetailRole: {
        const GroupEditorState::MemberRow row = m_state.memberRow(member);
        // Catalogue details are shown as they come; the state's own details are translated.
        return row.fromCatalog ? row.detail : Localization::translate(row.detail);
    }
    case MemberRole:
        return member;
    case PositionRole:
        // One row per position, so a member listed twice shows two numbers.
        return index.row() + 1;
    case MissingRole:
        return m_state.memberRow(member).missing;
    case SelectedRole:
        return m_state.memberSelection().contains(member);
    case ChoosingRole:
        return m_state.choosingMembers();
    default:
        return {};
    }
}

Qt::ItemFlags MemberListModel::flags(const QModelIndex &index) const
{
    // Drops land between rows (the root takes them), never on a row.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    // Rows can be dragged but do not take drops themselves, which rules out dropping onto a row.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

bool MemberListModel::moveRows(const QModelIndex &sourceParent, int sourceRow, int count,
                               const QModelIndex &destinationParent, int destinationChild)
{
    // Out-of-range or child-level requests are refused before the state is touched.
    if (sourceParent.isValid() || destinationParent.isValid() || count <= 0 || sourceRow < 0
        || sourceRow + count > m_rows.size() || destinationChild < 0 || destinationChild > m_rows.size())
        return false;
    // A destination inside [sourceRow, sourceRow + count] leaves the order unchanged; for rows 2–3
    // that is 2, 3 or 4.
    if (destinationChild >= sourceRow && destinationChild <= sourceRow + count)
        return false; // onto itself
    QList<int> rows;
    for (int r = sourceRow; r < sourceRow + count; ++r)
        rows.append(r);
    // The view sees no row change now; it arrives through sync once the state's group changes.
    m_state.moveMembers(rows, destinationChild);
    return true;
}

namespace {
const QString memberRowsType = u"application/x-palvex-member-rows"_s;
}

QStringList MemberListModel::mimeTypes() const
{
    return {memberRowsType};
}

QMimeData *MemberListModel::mimeData(const QModelIndexList &indexes) const
{
    // The drag carries row positions, not names, so a member listed twice stays two separate rows.
    return DraggedRows::encode(memberRowsType, indexes);
}

bool MemberListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                   const QModelIndex &parent)
{
    // An empty result, for a foreign payload or an action decode turns down, refuses the drop.
    const std::optional<QList<int>> rows = DraggedRows::decode(data, action, memberRowsType);
    if (!rows)
        return false;
    // Between rows, at the end, or onto a row (before it).
    const int destination = parent.isValid() ? parent.row() : (row < 0 ? int(m_rows.size()) : row);
    // Bad positions are left to the state; the return value only says the payload was understood.
    m_state.moveMembers(*rows, destination);
    return true;
}

void MemberListModel::sync()
{
    // Members are their own keys, and equal names match each other, which follow handles as
    // positions.
    follow<QString>(m_rows, m_state.group().members, [](const QString &member) { return member; });
    repaint();
}

void MemberListModel::repaint()
{
    // Catalogue and selection changes change how rows look, not their number, so every row is
    // repainted.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size() - 1)));
}

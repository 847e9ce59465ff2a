// The group editor's two lists as models over GroupEditorState: the library's visible candidates
// and the group's members, one row per position (a member named twice has two rows). Each follows
// the state by changes, never a reset where an insert, a removal or a move says what happened.
#pragma once

#include "GroupEditorState.h"

#include <QAbstractListModel>

#include <functional>

// Brings a list of rows to its next value with the fewest model signals: rows appended, rows
// removed, or one block moved; anything else resets. Keys identify rows across the change.
class FollowingListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    template <typename T>
    void follow(QList<T> &rows, const QList<T> &next, const std::function<QString(const T &)> &key);
};

class CandidateListModel : public FollowingListModel {
    Q_OBJECT
public:
    enum Role {
        TitleRole = Qt::DisplayRole,
        DetailRole = Qt::UserRole + 1,
        SymbolRole,
        IdRole,
        MemberRole,   // the candidate is a member of the group
        SelectedRole, // ticked while choosing
        ChoosingRole,
    };

    explicit CandidateListModel(GroupEditorState &state, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    const QList<GroupEditorState::Candidate> &rows() const { return m_rows; }

private:
    void sync();
    void repaint();

    GroupEditorState &m_state;
    QList<GroupEditorState::Candidate> m_rows;
};

class MemberListModel : public FollowingListModel {
    Q_OBJECT
public:
    enum Role {
        TitleRole = Qt::DisplayRole,
        DetailRole = Qt::UserRole + 1,
        MemberRole,
        PositionRole, // 1-based
        MissingRole,
        SelectedRole,
        ChoosingRole,
    };

    explicit MemberListModel(GroupEditorState &state, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    // A drag's move: the state reorders, and the model follows with one move.
    bool moveRows(const QModelIndex &sourceParent, int sourceRow, int count, const QModelIndex &destinationParent,
                  int destinationChild) override;
    // The drag's own rows, by position, for a view that drops through the model.
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    const QStringList &rows() const { return m_rows; }

private:
    void sync();
    void repaint();

    GroupEditorState &m_state;
    QStringList m_rows;
};

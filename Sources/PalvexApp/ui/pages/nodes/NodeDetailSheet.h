// The sheet of one node of the node page (a [Proxy] node or a node a subscription imports, never
// a chain): its connection data, its latency and last test as Core publishes them, and the
// actions that fit it: test, copy the server, and, for the profile's own nodes, delete.
#pragma once

#include "config/NodeRecord.h"

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CapsuleButton;
class ProfileEditCommands;
class ErrorText;
class QGridLayout;
class QMessageBox;
class QVBoxLayout;
class TokenLabel;
struct UiContext;

class NodeDetailSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 480;

    // `latency` is what the page showed when it opened the sheet; `changed` reloads the page.
    NodeDetailSheet(UiContext &context, NodeRecord node, std::optional<qint64> latency, std::function<void()> changed,
                    QWidget *parent = nullptr);

    const NodeRecord &node() const { return m_node; }
    bool working() const { return m_working; }
    const std::optional<QString> &error() const { return m_error; }
    // The card's rows as shown: label, then value ("最近延迟" shows the badge's text).
    QList<std::pair<QString, QString>> rows() const;
    QString note() const;
    // A failed delete's message as the sheet shows it: the node's name cut as the title shows it,
    // any other run of more than errorRunLimit characters without a space cut in its middle.
    static constexpr qsizetype errorRunLimit = 256;
    QString shownError(const QString &message) const;

    CapsuleButton *deleteButton() const { return m_delete; }
    CapsuleButton *copyButton() const { return m_copy; }
    CapsuleButton *testButton() const { return m_test; }
    CapsuleButton *doneButton() const { return m_done; }
    QMessageBox *confirmation() const;

    // The confirmation, then its destructive button's delete.
    void confirmDelete();
    void remove();

private:
    void refresh();
    void rebuildRows();
    static QCoro::Task<> runDelete(QPointer<NodeDetailSheet> sheet, ProfileEditCommands *edits, QString name,
                                   std::function<void()> changed);
    void finishDelete(std::optional<QString> error);

    UiContext &m_context;
    NodeRecord m_node;
    std::optional<qint64> m_latency;
    std::function<void()> m_changed;
    bool m_working = false;
    std::optional<QString> m_error;

    QWidget *m_card = nullptr;
    QGridLayout *m_grid = nullptr;
    TokenLabel *m_note = nullptr;
    QVBoxLayout *m_errorSlot = nullptr;
    ErrorText *m_errorView = nullptr;
    CapsuleButton *m_delete = nullptr;
    CapsuleButton *m_copy = nullptr;
    CapsuleButton *m_test = nullptr;
    CapsuleButton *m_done = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QList<std::pair<QString, QString>> m_rows;
    // What the rows were last built from, so a latency change rebuilds only when they differ.
    QString m_rowsKey;
};

// The configuration page's card of the subscriptions the draft declares: the [Subscription] lines
// with a policy-path, then the older policy-path groups of [Proxy Group], each with a delete that
// asks first and then removes the line and every reference to it from the draft. Adding and
// editing belong to the subscriptions page, which the card links to.
#pragma once

#include "config/NodeRecord.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ConfigDraft;
class QVBoxLayout;
class TextLink;
class TokenLabel;
struct UiContext;

class SubscriptionsEditor : public QWidget {
    Q_OBJECT
public:
    SubscriptionsEditor(UiContext &context, ConfigDraft &draft, QWidget *parent = nullptr);

    // The subscriptions of a draft text, as listed (ids "section:name").
    static QList<NodeRecord> records(const QString &text);
    // The detail line of a row, untranslated.
    static QString detail(const NodeRecord &record);
    // The same as shown: the words in the interface language, the host and the filter as written
    // (or as `value` cuts them down).
    static QString shownDetail(const NodeRecord &record, const std::function<QString(const QString &)> &value = {});

    const QList<NodeRecord> &shown() const { return m_records; }
    // Asks about deleting that record (the dialog opens); its answer removes it from the draft.
    // `occurrence` tells apart lines of one name: the how-manieth of them in its section it is.
    void requestDelete(const NodeRecord &record, int occurrence = 0);
    // Removes the record from the draft text current at that moment.
    void confirmDelete();
    std::optional<NodeRecord> pendingDelete() const { return m_pendingDelete; }
    QMessageBox *dialog() const { return m_dialog; }
    // Shows the subscriptions page.
    void manage();

    TokenLabel *countLabel() const { return m_count; }
    TextLink *manageLink() const { return m_manage; }
    // The empty state, shown when the draft declares no subscription.
    QWidget *emptyState() const { return m_empty; }
    QWidget *list() const { return m_scroll; }

private:
    void refresh();

    UiContext &m_context;
    ConfigDraft &m_draft;
    QList<NodeRecord> m_records;
    std::optional<NodeRecord> m_pendingDelete;
    int m_pendingOccurrence = 0;
    QPointer<QMessageBox> m_dialog;
    TokenLabel *m_count;
    TextLink *m_manage;
    QWidget *m_empty;
    QWidget *m_scroll;
    QVBoxLayout *m_rows;
};

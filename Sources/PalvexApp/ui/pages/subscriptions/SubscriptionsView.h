// The subscriptions page: one card per subscription the active profile declares, joined with the
// status the core reports; the change notices as banners; adding, updating all, and editing,
// renaming and deleting one.
//
// The page keeps a copy of the profile's text and reads it again only when the page is built, a
// sheet closes, the active profile changes, a reload ends, and after "全部更新" or a delete. The
// statuses are merged into the cards on every change of Core's subscriptions. Updates, deletes
// and sheet saves outlive the page; their outcome is dropped when the page has gone.
#pragma once

#include "config/SubscriptionSource.h"
#include "engine/Pane.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CapsuleButton;
class EmptyState;
class ErrorText;
class PageColumn;
class PaneHeader;
class QMessageBox;
class QVBoxLayout;
class SubscriptionCard;
class SubscriptionNoticeBanner;
struct UiContext;

class SubscriptionsView : public QWidget {
    Q_OBJECT
public:
    SubscriptionsView(UiContext &context, std::function<void(std::optional<Pane>)> setPane,
                      QWidget *parent = nullptr);
    ~SubscriptionsView() override;

    // The moment cards and banners measure against (now by default).
    void setClock(std::function<QDateTime()> clock);

    // Reads the profile again and has Core load its node catalogue.
    void refresh();
    // "全部更新".
    void updateAll();
    void openAdd();
    void openEdit(const SubscriptionSource &source);
    void openRename(const SubscriptionSource &source);
    void confirmDelete(const SubscriptionSource &source);
    // Tells that an edit left `source` without a node and which groups now reject every
    // connection; shown once the sheet that saved it has closed.
    void tellEmptySource(const QString &source, const QStringList &groups);

    // State, for tests and pictures.
    const QString &text() const { return m_text; }
    int reads() const { return m_reads; }
    QList<SubscriptionSource> sources() const;
    QString subtitle() const;
    const std::optional<QString> &error() const { return m_error; }
    PaneHeader *header() const { return m_header; }
    CapsuleButton *updateButton() const { return m_update; }
    CapsuleButton *addButton() const { return m_add; }
    QList<SubscriptionCard *> cards() const { return m_cards; }
    QList<SubscriptionNoticeBanner *> banners() const;
    EmptyState *emptyState() const { return m_empty; }
    QWidget *guide() const { return m_guide; }
    ErrorText *errorText() const;
    QDialog *sheet() const { return m_sheet; }
    QMessageBox *confirmation() const;
    QMessageBox *emptySourceNotice() const;
    PageColumn *page() const { return m_page; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend struct SubscriptionsViewTasks;
    void followProfile();
    // The cards from the text and Core's statuses: rebuilt when the list changed, else updated.
    void mergeStatuses();
    void syncBanners();
    void updateChrome();
    void setError(std::optional<QString> error);
    // The notice of an update that named only failed fetches goes once each of those
    // subscriptions reports no failure (an update started elsewhere, a background refresh).
    void dropHealedError();
    void placeEmptyState();
    void present(QDialog *sheet);

    UiContext &m_context;
    std::function<void(std::optional<Pane>)> m_setPane;
    std::function<QDateTime()> m_clock;
    QString m_text;
    int m_reads = 0;
    QString m_path;
    bool m_reloading = false;
    std::optional<QString> m_error;
    bool m_errorFromUpdate = false;

    PaneHeader *m_header = nullptr;
    PageColumn *m_page = nullptr;
    CapsuleButton *m_update = nullptr;
    CapsuleButton *m_add = nullptr;
    QWidget *m_guide = nullptr;
    QVBoxLayout *m_errorSlot = nullptr;
    QPointer<ErrorText> m_errorText;
    QVBoxLayout *m_bannerColumn = nullptr;
    QVBoxLayout *m_cardColumn = nullptr;
    QList<SubscriptionCard *> m_cards;
    QList<SubscriptionSource> m_shown; // the cards' sources without their statuses
    EmptyState *m_empty = nullptr;
    QPointer<QDialog> m_sheet;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QMessageBox> m_emptySource;
    // A notice that waits for the open sheet to close: source and groups.
    std::optional<std::pair<QString, QStringList>> m_pendingEmptySource;
};

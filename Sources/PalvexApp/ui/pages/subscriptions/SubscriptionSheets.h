// The sheets that change one subscription of the active profile: the edit sheet (name, address,
// filter, interval and User-Agent) and the rename sheet (the name alone; Core renames every
// reference). Both fill their fields once, when first shown, remember the active profile's path
// then, and hand the whole request to Core's editSubscription: no answer closes the sheet, a
// message stays in the footer with the fields as typed. While a save runs the sheet is disabled
// and neither Esc nor closing the window dismisses it; a save that outlives its sheet is dropped.
#pragma once

#include "config/SubscriptionSource.h"

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class SheetField;
class SheetFooter;
class SubscriptionIntervalPicker;
struct UiContext;

class SubscriptionSheet : public QDialog {
    Q_OBJECT
public:
    const SubscriptionSource &source() const { return m_source; }
    bool busy() const { return m_busy; }
    SheetFooter *footer() const { return m_footer; }
    std::optional<QString> error() const { return m_error; }
    // The profile path the save names, taken when the sheet was first shown.
    const QString &expectedPath() const { return m_path; }
    // Whole hours of an interval: 1 below an hour, else rounded down.
    static int hoursOf(qint64 intervalSeconds);
    // The primary button.
    void save();
    // Takes the profile path and fills the fields, once; showing the sheet does it.
    void load();
    // Esc and "取消": nothing while a save runs.
    void reject() override;

protected:
    SubscriptionSheet(UiContext &context, SubscriptionSource source, QWidget *parent);
    // Fills the fields; the path is taken before.
    virtual void fill() = 0;
    virtual bool canSave() const = 0;
    virtual QString primaryTitle() const = 0;
    struct Request {
        QString url;
        QString filter;
        QString userAgent;
        qint64 hours;
        QString name;
    };
    virtual Request request() const = 0;
    void refresh();
    void finishLayout();

    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    UiContext &m_context;
    SubscriptionSource m_source;
    SheetFooter *m_footer = nullptr;

private:
    static QCoro::Task<> run(QPointer<SubscriptionSheet> sheet, QCoro::Task<std::optional<QString>> saving);

    QString m_path;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_filled = false;
};

class SubscriptionEditSheet final : public SubscriptionSheet {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 600;
    SubscriptionEditSheet(UiContext &context, SubscriptionSource source, QWidget *parent = nullptr);

    SheetField *nameField() const { return m_name; }
    SheetField *urlField() const { return m_url; }
    SheetField *filterField() const { return m_filter; }
    SheetField *userAgentField() const { return m_userAgent; }
    SubscriptionIntervalPicker *intervalPicker() const { return m_interval; }

protected:
    void fill() override;
    bool canSave() const override;
    QString primaryTitle() const override;
    Request request() const override;

private:
    SheetField *m_name;
    SheetField *m_url;
    SheetField *m_filter;
    SheetField *m_userAgent;
    SubscriptionIntervalPicker *m_interval;
};

class SubscriptionRenameSheet final : public SubscriptionSheet {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 540;
    SubscriptionRenameSheet(UiContext &context, SubscriptionSource source, QWidget *parent = nullptr);

    SheetField *nameField() const { return m_name; }

protected:
    void fill() override;
    bool canSave() const override;
    QString primaryTitle() const override;
    Request request() const override;

private:
    SheetField *m_name;
};

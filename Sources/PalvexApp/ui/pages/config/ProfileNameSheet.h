// The sheet that asks for a profile name: for a duplicate (proposing "<name> 副本"), a rename
// (proposing the old name) or a profile made from the editor's draft. It hands the name, exactly as
// typed, to its host's submit, closes when that returns and shows what it throws. Return submits
// even an empty name (the store explains why it is refused); "取消" closes at any time, and a
// submission still running then reports its failure to Core's action error.
#pragma once

#include "ProfileEdit.h"

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

class Core;
class SheetField;
class SheetFooter;
struct UiContext;

class ProfileNameSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;
    using Submit = std::function<QCoro::Task<>(QString name)>;

    ProfileNameSheet(UiContext &context, ProfileEdit action, Submit submit, QWidget *parent = nullptr);

    static QString initialName(const ProfileEdit &action);
    static QString title(const ProfileEdit &action);

    ProfileEdit action() const { return m_action; }
    bool busy() const { return m_busy; }
    QString name() const;
    void setName(const QString &name);
    SheetField *nameField() const { return m_name; }
    SheetFooter *footer() const { return m_footer; }
    // The last failure shown, if any.
    std::optional<QString> error() const { return m_error; }
    // Return and the primary button.
    void save();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void refresh();
    static QCoro::Task<> run(QPointer<ProfileNameSheet> sheet, QPointer<Core> core, Submit submit, QString name);

    UiContext &m_context;
    ProfileEdit m_action;
    Submit m_submit;
    SheetField *m_name;
    SheetFooter *m_footer;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_closed = false;
};

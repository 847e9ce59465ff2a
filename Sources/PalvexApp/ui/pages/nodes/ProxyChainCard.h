// The home page's card of proxy chains (the profile's relay groups): each chain's hops, latency and
// uses, with create, test, edit and delete. It reads the profile file itself when the profile, a
// chain update or a reload changes, when the application becomes active, when the chain editor
// closes and after a delete; what uses each chain is worked out then and when the policies change,
// never while painting. Deleting goes through Core against the text read at that moment.
#pragma once

#include "config/ConfigGroup.h"
#include "ui/kit/Surfaces.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class AppActivation;
class CapsuleButton;
class ProfileEditCommands;
class Core;
class LatencyBadge;
class QMessageBox;
class QVBoxLayout;
class SmallSpinner;
class TokenLabel;
class ProxyChainEditor;
struct UiContext;

class ProxyChainCard : public CardSurface {
    Q_OBJECT
public:
    ProxyChainCard(UiContext &context, AppActivation &activation, QWidget *parent = nullptr);

    void refresh();
    void newChain();
    void edit(const QString &name);
    void test(const QString &name);
    // The confirmation, then its destructive button's delete.
    void confirmDelete(const QString &name);
    void remove(const QString &name);

    // State, for tests and pictures.
    const QList<ConfigGroup> &chains() const { return m_chains; }
    // "引用：Auto、FINAL" or "尚未被策略组引用", per chain.
    QStringList usesTexts() const;
    QStringList hopsTexts() const;
    bool canEdit() const;
    int reads() const { return m_reads; }
    // Dividers between the entries (none after the last).
    int dividerCount() const { return m_dividers; }

    CapsuleButton *newButton() const { return m_new; }
    SmallSpinner *spinner() const { return m_spinner; }
    TokenLabel *hint() const { return m_hint; }
    QList<CapsuleButton *> testButtons() const;
    QList<CapsuleButton *> editButtons() const;
    QList<CapsuleButton *> deleteButtons() const;
    QList<LatencyBadge *> badges() const;
    QMessageBox *confirmation() const;
    ProxyChainEditor *editor() const;

private:
    struct Entry {
        QString name;
        CapsuleButton *test = nullptr;
        CapsuleButton *edit = nullptr;
        CapsuleButton *remove = nullptr;
        LatencyBadge *badge = nullptr;
        TokenLabel *uses = nullptr;
    };
    QString refreshKey() const;
    void rebuild(const QString &text);
    // Which groups and routes use each chain, in `text` (the profile as last read).
    void updateReferences(const QString &text);
    void updateLatency();
    void updateEnabled();
    void openEditor(const std::optional<ConfigGroup> &group);
    static QCoro::Task<> runDelete(QPointer<ProxyChainCard> card, Core *core, ProfileEditCommands *edits, QString name,
                                   QString path, QString expected);

    UiContext &m_context;
    QList<ConfigGroup> m_chains;
    QList<QStringList> m_references;
    QString m_key;
    int m_reads = 0;
    int m_dividers = 0;

    SmallSpinner *m_spinner = nullptr;
    CapsuleButton *m_new = nullptr;
    TokenLabel *m_hint = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listColumn = nullptr;
    QList<Entry> m_entries;
    QPointer<QMessageBox> m_confirmation;
    QPointer<ProxyChainEditor> m_editor;
};

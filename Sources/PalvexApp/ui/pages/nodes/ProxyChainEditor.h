// The sheet in which one proxy chain is created or edited: its name and its hops, from entry to
// exit, each chosen among the profile's own nodes and the nodes its subscriptions yield. It saves
// through Core against the profile text its request carries and never writes the profile itself.
// While a save runs every control is disabled and the sheet cannot be dismissed.
#pragma once

#include "ChainEditorRequest.h"
#include "ChainNodeChoices.h"

#include "config/ProxyChainHop.h"

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class CapsuleButton;
class ErrorText;
class ProxyChainHopRow;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SheetField;
class SheetResizeObserver;
struct UiContext;

class ProxyChainEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr int idealWidth = 760;
    static constexpr int idealHeight = 660;
    static constexpr int minimumWidth = 650;
    static constexpr int minimumHeight = 540;

    ProxyChainEditor(UiContext &context, ChainEditorRequest request, QWidget *parent = nullptr);

    const ConfigGroup &group() const { return m_group; }
    const QList<ProxyChainHop> &hops() const { return m_hops; }
    const QList<ChainNodeChoice> &choices() const { return m_choices; }
    bool loading() const { return m_loading; }
    bool saving() const { return m_saving; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QUuid> &draggedHop() const { return m_draggedHop; }
    const std::optional<QUuid> &hoveredHop() const { return m_hoveredHop; }

    SheetField *nameField() const { return m_name; }
    CapsuleButton *addButton() const { return m_add; }
    CapsuleButton *saveButton() const { return m_save; }
    CapsuleButton *cancelButton() const { return m_cancel; }
    QWidget *loadingRow() const { return m_loadingRow; }
    QWidget *hopsSpace() const { return m_hopsContent; }
    QToolButton *protocolsDisclosure() const { return m_disclosure; }
    // The rows in hop order.
    QList<ProxyChainHopRow *> rows() const;

    // Reads the node list; runs once, when the sheet is first shown.
    void load();
    void addHop();
    void removeHop(const QUuid &hop);
    void chooseNode(const QUuid &hop, const QString &node);
    // A drag of `hop`'s handle is at `position` (in hopsSpace()); the row spanning it is the target.
    void dragMoved(const QUuid &hop, QPointF position);
    void dragEnded(const QUuid &hop);
    void save();

    void reject() override;

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void refresh();
    void setError(const std::optional<QString> &error);
    // Grows the sheet to what its content needs, so that a line added to the
    // footer never squeezes the hop list.
    void fitContent();
    static QCoro::Task<> runLoad(QPointer<ProxyChainEditor> editor, QString snapshot);
    static QCoro::Task<> runSave(QPointer<ProxyChainEditor> editor, ConfigGroup chain,
        std::optional<QString> originalName, QString path, QString expected);

    UiContext &m_context;
    ConfigGroup m_group;
    QString m_path;
    QString m_snapshot;
    std::optional<QString> m_originalName;

    QList<ProxyChainHop> m_hops;
    QList<ChainNodeChoice> m_choices;
    bool m_loading = true;
    bool m_loadStarted = false;
    std::optional<QString> m_error;
    bool m_saving = false;
    std::optional<QUuid> m_draggedHop;
    std::optional<QUuid> m_hoveredHop;

    QWidget *m_body;
    SheetField *m_name;
    QScrollArea *m_scroll;
    SheetResizeObserver *m_sizing = nullptr;
    QWidget *m_hopsContent;
    QVBoxLayout *m_hopsColumn;
    QList<ProxyChainHopRow *> m_rows;
    QWidget *m_loadingRow;
    CapsuleButton *m_add;
    QToolButton *m_disclosure;
    QVBoxLayout *m_footer;
    QPointer<ErrorText> m_errorView;
    CapsuleButton *m_cancel;
    CapsuleButton *m_save;
};

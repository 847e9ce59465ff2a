/*
 * Each setter copies the current filter, changes one field and passes the copy to apply(). apply()
 * brings the three controls in line with the new filter, then stores it and emits `changed` only
 * if it differs. The search field and the kind selector are signal-blocked while they are updated,
 * so they do not call back into their setters.
 */
#include "ListFilterControls.h"

#include "ApplicationRequestPicker.h"

#include "ui/kit/PageBlocks.h"

ListFilterControls::ListFilterControls(Segmented<OutboundKind> *kind, ApplicationRequestPicker *picker, SearchField *search,
    QObject *parent)
    : QObject(parent), m_kind(kind), m_picker(picker), m_search(search)
{
    connect(m_kind, &GlassSegmented::selectionChanged, this, [this](const QVariant &value) {
        // A selection value that does not convert to OutboundKind is ignored, and the filter stays
        // as it is.
        if (value.canConvert<OutboundKind>())
            setKind(value.value<OutboundKind>());
    });
    connect(m_picker, &ApplicationRequestPicker::selectionChanged, this, &ListFilterControls::setApplication);
    connect(m_search, &SearchField::textChanged, this, &ListFilterControls::setSearch);
}

void ListFilterControls::setSearch(const QString &text)
{
    RequestsRules::Filter next = m_filter;
    next.search = text;
    apply(next);
}

void ListFilterControls::setKind(OutboundKind kind)
{
    RequestsRules::Filter next = m_filter;
    next.kind = kind;
    apply(next);
}

void ListFilterControls::setApplication(const std::optional<QString> &key)
{
    RequestsRules::Filter next = m_filter;
    next.application = key;
    apply(next);
}

void ListFilterControls::apply(const RequestsRules::Filter &next)
{
    // The controls show the filter, without answering their own change.
    if (m_search->text() != next.search) {
        // Without the blocker, setText would emit textChanged and call setSearch() again while
        // this call is still running.
        const QSignalBlocker blocker(m_search);
        m_search->setText(next.search);
    }
    if (m_kind->value() != next.kind) {
        const QSignalBlocker blocker(m_kind);
        m_kind->setValue(next.kind);
    }
    if (m_picker->selection() != next.application)
        m_picker->setSelection(next.application);
    // Syncing the controls to an unchanged filter, for example calling clear() on an empty one,
    // emits nothing.
    if (next == m_filter)
        return;
    m_filter = next;
    Q_EMIT changed(m_filter);
}

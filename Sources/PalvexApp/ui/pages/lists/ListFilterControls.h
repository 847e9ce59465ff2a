// The filter of a request list (the requests page and the active list) and the three controls
// that set it: the outbound kind, the application picker and the search field. A change of a
// control, or of the filter from code, lands in apply(); the controls always show the filter
// without answering their own change, and `changed` reports a filter that differs.
#pragma once

#include "RequestsRules.h"

#include "ui/kit/PageBlocks.h"

#include <QObject>

class ApplicationRequestPicker;
class SearchField;

class ListFilterControls : public QObject {
    Q_OBJECT
public:
    ListFilterControls(Segmented<OutboundKind> *kind, ApplicationRequestPicker *picker, SearchField *search, QObject *parent);

    const RequestsRules::Filter &filter() const { return m_filter; }
    void setSearch(const QString &text);
    void setKind(OutboundKind kind);
    void setApplication(const std::optional<QString> &key);
    void clear() { apply({}); }
    void apply(const RequestsRules::Filter &next);

Q_SIGNALS:
    void changed(const RequestsRules::Filter &filter);

private:
    Segmented<OutboundKind> *m_kind;
    ApplicationRequestPicker *m_picker;
    SearchField *m_search;
    RequestsRules::Filter m_filter;
};

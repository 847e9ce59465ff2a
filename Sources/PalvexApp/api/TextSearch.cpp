#include "api/TextSearch.h"

#include "api/NamePool.h"
#include "api/NodeReference.h"

namespace {

// Long names held for their answers: a few views' worth of distinct nodes and groups in sight.
constexpr qsizetype kKept = 32;

} // namespace

TextSearch::TextSearch(const QString &query) : m_query(query), m_needle(m_locale.toLower(query)) {}

bool TextSearch::compute(const QString &text, bool asName) const
{
    if (text.isEmpty())
        return false;
    if (m_locale.toLower(text).contains(m_needle))
        return true;
    if (!asName)
        return false;
    const QString label = subscriptionNodeLabel(text);
    return label.constData() != text.constData() && m_locale.toLower(label).contains(m_needle);
}

bool TextSearch::answer(const QString &text, bool asName) const
{
    if (m_needle.isEmpty())
        return true;
    // Short texts cost less to lower than to look up, and are not shared between records.
    if (text.size() < NamePool::pooledLength)
        return compute(text, asName);
    for (qsizetype i = 0; i < m_kept.size(); ++i) {
        const Kept &kept = m_kept.at(i);
        if (kept.asName == asName && kept.text.constData() == text.constData() && kept.text.size() == text.size()) {
            const bool hit = kept.hit;
            if (i > 0)
                m_kept.move(i, 0);
            return hit;
        }
    }
    const bool hit = compute(text, asName);
    if (m_kept.size() >= kKept)
        m_kept.removeLast();
    m_kept.prepend({ text, asName, hit });
    return hit;
}

bool TextSearch::hit(const QString &text) const
{
    return answer(text, false);
}

bool TextSearch::hitName(const QString &name) const
{
    return answer(name, true);
}

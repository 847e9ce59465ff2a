#include "LocalizedOrder.h"

#include "Localization.h"
#include "ScalarOrder.h"

#include <algorithm>

LocalizedOrder::LocalizedOrder() : LocalizedOrder(defaultLocale()) { }

LocalizedOrder::LocalizedOrder(const QLocale &locale) : m_collator(locale)
{
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_collator.setIgnorePunctuation(false);
}

QLocale LocalizedOrder::defaultLocale()
{
    const QLocale locale;
    if (locale.language() != QLocale::C)
        return locale;
    // The C locale turns collation off (and numeric mode with it): "x10" would sort before "x2".
    return Localization::isEnglish() ? QLocale(QLocale::English, QLocale::UnitedStates)
                                     : QLocale(QLocale::Chinese, QLocale::China);
}

const QCollatorSortKey &LocalizedOrder::key(const QString &text)
{
    auto it = m_keys.constFind(text);
    if (it == m_keys.cend())
        it = m_keys.insert(text, m_collator.sortKey(text));
    return *it;
}

int LocalizedOrder::compare(const QString &a, const QString &b)
{
    if (a == b)
        return 0;
    // Both keys are made before either is read: making the second may grow the table and move
    // the first.
    key(a);
    const QCollatorSortKey &second = key(b);
    const int collated = key(a).compare(second);
    if (collated != 0)
        return collated < 0 ? -1 : 1;
    return ScalarOrder::compare(a, b);
}

void LocalizedOrder::sort(QStringList &texts)
{
    std::stable_sort(texts.begin(), texts.end(), [this](const QString &a, const QString &b) { return less(a, b); });
}

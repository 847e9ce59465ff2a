// The order in which people expect names listed: by the collation of a language, numbers inside
// names by value ("x2" before "x10"), letter case ignored. Texts the collation finds equal
// ("app2" and "app02", "Foo" and "foo") fall back to the order of their scalar values, so that
// distinct texts always take one fixed order.
#pragma once

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

class LocalizedOrder {
public:
    // The collation of the default locale; under the C locale, which collates nothing, that of
    // the interface language.
    LocalizedOrder();
    explicit LocalizedOrder(const QLocale &locale);

    QLocale locale() const { return m_collator.locale(); }

    // Negative, zero or positive; zero only for equal texts. Each text's sort key is made once
    // and kept for the life of this object, so one object serves a whole sort.
    int compare(const QString &a, const QString &b);
    bool less(const QString &a, const QString &b) { return compare(a, b) < 0; }
    // Sorts in place; stable.
    void sort(QStringList &texts);

    static QLocale defaultLocale();

private:
    const QCollatorSortKey &key(const QString &text);

    QCollator m_collator;
    QHash<QString, QCollatorSortKey> m_keys;
};

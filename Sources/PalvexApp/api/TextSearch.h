// A search the user typed into a list, matched case-insensitively in the user's locale. Records
// share one copy of each long name (NamePool), which may be megabytes long and recur in every
// record through that node: the answer for such a name is kept by its storage, so a search lowers
// it once, not once per record at every tick. One view's, on its thread.
#pragma once

#include <QList>
#include <QLocale>
#include <QString>

class TextSearch {
public:
    // `query` as the caller trimmed it; empty matches everything.
    explicit TextSearch(const QString &query = {});

    bool isEmpty() const { return m_needle.isEmpty(); }
    const QString &query() const { return m_query; }

    // The text contains the query.
    bool hit(const QString &text) const;
    // The name, or its label when it is a subscription node reference, contains the query.
    bool hitName(const QString &name) const;

private:
    struct Kept {
        QString text; // held, so that its storage is not reused for another text meanwhile
        bool asName = false;
        bool hit = false;
    };
    bool answer(const QString &text, bool asName) const;
    bool compute(const QString &text, bool asName) const;

    QString m_query;
    QLocale m_locale;
    QString m_needle;
    mutable QList<Kept> m_kept; // the latest first
};

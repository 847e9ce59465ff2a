// The English table behind Localization::translate: exact keys, line entries derived from
// multi-line keys, " · " parts and format templates, with a bounded cache under one lock.
#pragma once

#include "PlatformWords.h"
#include "StringsFile.h"

#include "Platform/Localization.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <functional>
#include <optional>
#include <vector>

class Localizer final : public Localization::Translator {
public:
    // The cache is emptied as a whole when it holds more than this many texts and a new one comes.
    static constexpr qsizetype cacheLimit = 4000;

    // `entries` in file order (they are used only when `english`); `words` maps platform words
    // after every lookup, in both languages.
    Localizer(bool english, StringsFile::Entries entries, PlatformWords words);
    // The same with the entries read by `load` when the table is first built, on the thread that
    // builds it.
    Localizer(bool english, std::function<StringsFile::Entries()> load, PlatformWords words);

    bool isEnglish() const override { return m_english; }
    QString translate(const QString &text) override;
    QString translateKey(const QString &key) override;

    // A text holds a CJK character: a Han ideograph, CJK punctuation or a full-width form.
    static bool holdsCJK(QStringView text);

    // Builds the table now, on any thread; else the first lookup builds it.
    void prepare();

    qsizetype cacheSize() const;
    qsizetype templateCount() const;

private:
    struct Template {
        QRegularExpression regex; // compiled on its first match
        QString value;
        qsizetype weight;
        // What a matching text must start and end with: most texts are told apart by these
        // alone, and a template never tried is never compiled.
        QString head;
        QString tail;
    };

    void buildLocked();
    QString lookup(const QString &text) const;
    QString framed(const QString &text) const;
    static QString fill(const QString &value, const QStringList &captures);

    const bool m_english;
    StringsFile::Entries m_entries;
    std::function<StringsFile::Entries()> m_load;
    const PlatformWords m_words;

    mutable QMutex m_lock;
    bool m_built = false;
    QHash<QString, QString> m_table;
    std::vector<Template> m_templates;
    QHash<QString, QString> m_cache;
};

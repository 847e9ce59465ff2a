// The editable model of one profile's text. Every line keeps its own text and terminator, so an
// unedited model serialises to the exact text it came from and an edit touches only its lines.
#pragma once

#include "config/ConfigGroup.h"
#include "config/ConfigRule.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

class StructuredConfig {
public:
    struct Line {
        QString text;   // without its terminator
        QString ending; // "\n", "\r\n", "\r", or "" for a last line without one

        bool operator==(const Line &) const = default;
    };

    using Rule = ConfigRule;
    using Group = ConfigGroup;

    // A parsed record with the index of its line; valid only for the document it was listed from
    // until that document gains or loses lines.
    template <typename Value>
    struct Entry {
        int id = 0;
        Value value;

        bool operator==(const Entry &) const = default;
    };
    using RuleEntry = Entry<Rule>;
    using GroupEntry = Entry<Group>;

    // Free to edit directly: the section index notices any write to the list and is not used
    // until it is built again.
    QList<Line> lines;
    // The text began with a byte-order mark: it is kept out of the first line, so that a header there
    // is still one, and written back in front by serialise().
    bool byteOrderMark = false;

    StructuredConfig() = default;
    explicit StructuredConfig(QStringView text);

    bool operator==(const StructuredConfig &) const = default;

    QString serialise() const;

    // The terminator new lines get: the first non-empty ending, else LF.
    QString lineTerminator() const;

    // Line indices of the section's entry lines (not headers, blanks or comments), ascending.
    QList<int> indices(QStringView section) const;

    QList<Entry<Rule>> rules() const;
    QList<Entry<Group>> groups() const;
    QList<Entry<Group>> strategyGroups() const; // every group but relays
    QList<Entry<Group>> chainNodes() const;     // the relay groups
    QStringList policies() const;               // every name a rule or a group may point at
    QStringList subscriptionNames() const;      // declared subscriptions, then legacy groups

    // Every edit that writes a line throws APIError, changing nothing, when the line's text would hold
    // a carriage return or a line feed (see OneLineField.h); nothing else throws.

    // Adds one line to the section: before the given index, else at the section's end (in front of
    // the next header); a missing section is appended with its header.
    void insert(const QString &text, QStringView section, std::optional<int> before = std::nullopt);
    // Rewrites one line, keeping its indentation (spaces and tabs) and its terminator.
    void replace(const QString &text, int index);
    // Removes the lines at those indices; indices that name no line are ignored.
    void removeEntries(const QSet<int> &indices);

    // Adds a rule in front of the first final rule, or rewrites the rule at that line index.
    void setRule(const Rule &rule, std::optional<int> index = std::nullopt);
    // Adds a group at the end of [Proxy Group], or rewrites the group at that line index.
    void setGroup(const Group &group, std::optional<int> index = std::nullopt);

    static QStringList splitRule(QStringView line) { return Rule::split(line); }

    // Header and entry recognition on one line's text.
    static std::optional<QStringView> sectionName(QStringView lineText);
    static bool isEntryText(QStringView lineText);

private:
    // Where every section lies, built from one version of `lines`. It holds a shallow copy of the
    // list it was built from: any write to `lines` detaches the list from that copy, so the index
    // is current exactly while both share their data. A stale index is never used or patched;
    // const readers build a fresh one of their own, edits made here rebuild it.
    struct SectionIndex {
        struct Section {
            QString name;
            QList<int> entries; // entry lines up to the next header, ascending
        };
        QList<Line> source;
        QList<Section> sections; // in line order; a name repeats when its header does

        // Files the next line, given in order, under the section it lies in.
        void add(int line, QStringView text);

        // The index is a cache: two models with equal lines are equal whatever their indices hold.
        bool operator==(const SectionIndex &) const { return true; }
    };

    static SectionIndex buildIndex(const QList<Line> &lines);
    bool indexCurrent() const;
    // The current index, or a fresh one built into `scratch`.
    const SectionIndex &sectionIndex(SectionIndex &scratch) const;
    void rebuildIndex() { m_index = buildIndex(lines); }

    SectionIndex m_index;
};

// Made of implicitly shared Qt values only: a list may move them with memmove.
Q_DECLARE_TYPEINFO(StructuredConfig::Line, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(StructuredConfig::RuleEntry, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(StructuredConfig::GroupEntry, Q_RELOCATABLE_TYPE);

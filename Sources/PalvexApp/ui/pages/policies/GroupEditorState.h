// What the group editor shows and changes, without any widget: its own copy of one [Proxy Group]
// line, the profile's names it offers, the node catalogue it loaded, and the library's and the
// member list's view state. Every change of the group runs the same handler (the error line
// cleared, the member selection kept to current members) and is announced with groupChanged().
#pragma once

#include "api/SubscriptionModels.h"
#include "config/ConfigGroup.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class StructuredConfig;

class GroupEditorState : public QObject {
    Q_OBJECT
public:
    // The library's source: every candidate, the built-ins, the profile's own names, or the
    // nodes of one subscription (named by `name`).
    struct Library {
        enum class Kind { all, builtIn, local, subscription };
        Kind kind = Kind::all;
        QString name;
        bool operator==(const Library &) const = default;
    };

    struct Candidate {
        QString id; // what becomes the member
        QString title;
        QString detail;
        QString symbol;
        bool operator==(const Candidate &) const = default;
    };

    struct Kind {
        QString type;
        QString label;
        QString symbol;
    };
    // The kinds the editor offers, in picker order; proxy chains are edited elsewhere.
    static const QList<Kind> &kinds();
    // The parameters a group loses when it becomes "subnet", in removal order.
    static const QStringList &subnetDroppedKeys();
    static bool hasTestURL(const QString &type);

    // One row of the member list, its texts untranslated.
    struct MemberRow {
        QString title;
        QString detail;
        bool missing = false; // a subscription node the loaded catalogue no longer has
        bool fromCatalog = false; // title and detail are the catalogue's record
    };

    struct Inputs {
        ConfigGroup group;
        bool isNew = false;
        QStringList policies;    // the profile's policy names, in profile order
        QStringList sourceNames; // the profile's subscriptions
        QSet<QString> chainNames; // the profile's proxy chains
        // The profile's own policy groups: shown as groups before any catalogue has come.
        QSet<QString> localGroups {};
        // Nodes of a catalogue read earlier (the active profile's), offered until this profile's
        // own catalogue comes, so that a source that never answers holds nothing back.
        QList<SubscriptionNode> knownNodes {};
    };
    // The inputs for `group` from the profile it is edited in, already parsed, with the nodes of a
    // catalogue read earlier.
    static Inputs inputsFor(const StructuredConfig &profile, ConfigGroup group, bool isNew,
                            QList<SubscriptionNode> knownNodes = {});

    explicit GroupEditorState(Inputs inputs, QObject *parent = nullptr);

    const ConfigGroup &group() const { return m_group; }
    bool isNew() const { return m_isNew; }
    const QStringList &policies() const { return m_policies; }
    const QStringList &sourceNames() const { return m_sourceNames; }
    const QSet<QString> &chainNames() const { return m_chainNames; }

    // ---- Header
    void setName(const QString &name);
    // Applies a kind chosen in the picker: the network kind takes a default and drops members
    // and test parameters; leaving it turns conditions into members; smart keeps real nodes only.
    void changeType(const QString &type);
    // The picker's selection: "subnet" for the older "ssid", none for a type it does not offer.
    std::optional<QString> pickedType() const;
    void setURL(const QString &text);
    void setInterval(const QString &text);
    QString tolerance() const;
    void setTolerance(const QString &text);
    QString priority() const;
    void setPriority(const QString &text);
    // "N 个成员", "N 个成员 · 动态包含 M 个订阅" or "N 个网络条件 · 按顺序匹配".
    QString summary() const;

    // ---- Node catalogue
    void setLoadingNodes(bool on);
    void catalogLoaded(const SubscriptionCatalog &catalog);
    void catalogFailed(const QString &message);
    bool loadingNodes() const { return m_loadingNodes; }
    bool isCatalogLoaded() const { return m_catalogLoaded; }
    const QList<SubscriptionNode> &nodes() const { return m_nodes; }
    const QSet<QString> &localGroups() const { return m_localGroups; }
    const QSet<QString> &catalogChains() const { return m_catalogChains; }
    const std::optional<QString> &nodesError() const { return m_nodesError; }
    // nodesError is the failure of the last load, not the warnings of a catalogue read.
    bool nodesFailed() const { return m_nodesFailed; }

    // ---- Library
    const Library &source() const { return m_source; }
    void setSource(const Library &source);
    const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    QList<Candidate> candidates() const;
    // The candidates after the smart kind's rule and the search (blanks trimmed, line breaks kept).
    QList<Candidate> visibleCandidates() const;
    // The text over an empty list, none while loading.
    std::optional<QString> emptyLibraryText() const;
    // A row's button: toggles the selection while choosing, else removes a member or adds it.
    void pick(const QString &id);
    // Appends each name once, never the group's own name nor a current member.
    void add(const QStringList &names);
    bool canAddAll() const;
    void addAll();
    bool choosingNodes() const { return m_choosingNodes; }
    void setChoosingNodes(bool on);
    const QSet<QString> &nodeSelection() const { return m_nodeSelection; }
    void setNodeSelected(const QString &id, bool on);
    bool allNodesSelected() const;
    void toggleAllNodes();
    void addSelectedNodes();
    bool includesSource(const QString &name) const;
    // The dynamic toggle: the subscription joins or leaves the "use" parameter.
    void setSourceIncluded(const QString &name, bool on);

    // ---- Members
    MemberRow memberRow(const QString &member) const;
    void remove(const QString &member);
    void clearMembers();
    // The rows at `rows` move before position `destination` of the list as it was.
    void moveMembers(QList<int> rows, int destination);
    bool choosingMembers() const { return m_choosingMembers; }
    void setChoosingMembers(bool on);
    const QSet<QString> &memberSelection() const { return m_memberSelection; }
    void setMemberSelected(const QString &member, bool on);
    bool allMembersSelected() const;
    void toggleAllMembers();
    void removeSelectedMembers();
    void setNodeFilter(const QString &text);

    // ---- Network conditions (the network kinds' editor)
    enum class MappingField { kind, pattern, policy };
    // What every policy picker offers: the profile's policies, the catalogue's nodes and what the
    // group already uses, without empties, repeats or the group's own name.
    QStringList networkPolicies() const;
    QString defaultPolicy() const;
    void setDefaultPolicy(const QString &policy); // empty removes "default"
    QList<ConfigGroup::NetworkMapping> conditions() const { return m_group.networkMappings(); }
    // A field of the condition at `index`; empty outside the list.
    QString mapping(int index, MappingField field) const;
    // Rewrites every condition in canonical form with the field set; outside the list, nothing.
    void setMapping(int index, MappingField field, const QString &value);
    // An SSID condition with no pattern, for the default exit (else DIRECT).
    void addCondition();
    // The rows at `rows` move before position `destination` of the list as it was.
    void moveConditions(QList<int> rows, int destination);
    void removeCondition(int index);

    // ---- Footer
    const std::optional<QString> &error() const { return m_error; }
    void setError(const std::optional<QString> &error);
    // The group as it is handed over: the name trimmed, the network kinds as "subnet". The edited
    // group stays as typed.
    ConfigGroup candidate() const;
    // The first problem of a candidate as the message to show, checked in a fixed order; none when
    // it can be handed over.
    std::optional<QString> check(const ConfigGroup &candidate) const;

Q_SIGNALS:
    void groupChanged();
    void catalogChanged();   // nodes, groups, loading or error
    void libraryChanged();   // source, search or choosing mode
    void selectionChanged(); // either selection
    void errorChanged();

private:
    void commit(ConfigGroup next);
    void setSelection(QSet<QString> &selection, QSet<QString> next);
    void writeSources(const QStringList &sources);
    void indexNodes();

    ConfigGroup m_group;
    bool m_isNew;
    QStringList m_policies;
    QStringList m_sourceNames;
    QSet<QString> m_chainNames;

    QList<SubscriptionNode> m_nodes;
    QHash<QString, qsizetype> m_nodeIndex; // the first record of each id
    QSet<QString> m_localGroups;
    QSet<QString> m_catalogChains;
    bool m_catalogLoaded = false;
    bool m_loadingNodes = false;
    std::optional<QString> m_nodesError;
    bool m_nodesFailed = false;

    Library m_source;
    QString m_search;
    bool m_choosingNodes = false;
    QSet<QString> m_nodeSelection;
    bool m_choosingMembers = false;
    QSet<QString> m_memberSelection;
    std::optional<QString> m_error;
    bool m_conditionRefused = false; // a condition's field holds text the line cannot; until the next change
};

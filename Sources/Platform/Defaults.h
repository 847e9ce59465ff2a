// The application's user defaults: typed values in one JSON file per domain.
//
// Keys are kept whole (a key may hold "/", unlike QSettings). A value is read only as the type it
// was stored with; any other stored type, and anything undecodable, reads as absent. Every real
// change is written at once, atomically, and announced through `changed`.
//
// File form: a JSON object whose members are the keys; a bool is true/false, an integer a JSON
// integer, a string a JSON string, a double {"double": "<shortest exact text>"} and data
// {"data": "<base64>"}, so that no type turns into another on the way back.
#pragma once

#include "AppPaths.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

class FileOps;

class Defaults : public QObject {
    Q_OBJECT
public:
    using Value = std::variant<bool, qint64, double, QString, QByteArray>;

    // The application's own domain.
    static inline const QString standardDomain = QStringLiteral("dev.palvex.Palvex");

    // The domain `domain` stored as <directory>/<domain>.json; the file is read now. A missing
    // file is an empty domain; an unreadable or undecodable one too, and the next change replaces it.
    // A domain name that cannot be a file name ("", ".", "..", a "/" or a NUL) keeps its values in
    // memory only.
    Defaults(QString directory, QString domain, QObject *parent = nullptr);
    Defaults(QString directory, QString domain, std::shared_ptr<FileOps> files, QObject *parent = nullptr);
    ~Defaults() override;

    // The standard domain in the settings directory of `paths`.
    static std::unique_ptr<Defaults> standard(const AppPaths &paths, QObject *parent = nullptr);
    // A domain that lives in memory only (for tests and for a store that cannot be opened).
    static std::unique_ptr<Defaults> inMemory(QString domain = standardDomain, QObject *parent = nullptr);
    static bool isValidDomainName(const QString &domain);

    QString domain() const { return m_domain; }
    QString filePath() const { return m_path; } // empty for a store in memory

    std::optional<Value> value(const QString &key) const;
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    bool contains(const QString &key) const { return m_values.contains(key); }
    QStringList keys() const { return m_values.keys(); }

    // Each setter stores the value (also when the file cannot be written: the session keeps it) and
    // returns false only when it could not be written. Storing an equal value writes nothing and
    // announces nothing. A double that is not finite is refused (false, nothing changes).
    bool setValue(const QString &key, const Value &value);
    bool setBool(const QString &key, bool value) { return setValue(key, Value(value)); }
    bool setInteger(const QString &key, qint64 value) { return setValue(key, Value(value)); }
    bool setDouble(const QString &key, double value) { return setValue(key, Value(value)); }
    bool setString(const QString &key, const QString &value) { return setValue(key, Value(value)); }
    bool setData(const QString &key, const QByteArray &value) { return setValue(key, Value(value)); }
    bool remove(const QString &key);
    // Stores several values as one change: the file is written once, and each changed key is
    // announced only after all of them are stored, so a listener never sees half of the change.
    bool setValues(const QList<std::pair<QString, Value>> &values);

    // Forgets every value and removes the domain's file (the isolated preview domain ends so).
    // Each key that held a value is announced.
    bool removeDomain();

    // The message of the last failed write, empty after a successful one.
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    // After a key's value changed, appeared or went away; never for an equal rewrite.
    void changed(const QString &key);

private:
    bool save();

    QString m_domain;
    QString m_path;
    std::shared_ptr<FileOps> m_files;
    QMap<QString, Value> m_values;
    // Members of the file that are none of the five types (written by something else): kept, as
    // JSON text, so that rewriting the file does not drop them, but never read as values.
    QMap<QString, QByteArray> m_foreign;
    QString m_lastError;
    // The file exists but could not be read (not merely undecodable): it is never written over,
    // so that a passing I/O or permission error cannot wipe the stored settings.
    bool m_unreadable = false;
};

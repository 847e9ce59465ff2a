/*
 * Keeps one domain's values in two maps sorted by key: m_values for members that decode as one of
 * the five types, and m_foreign for the rest as raw JSON text. The constructor reads the file
 * once. Each setter updates the maps first, then calls save, which merges both maps into one
 * object and replaces the file atomically, and then emits changed. A file that existed but could
 * not be read blocks every save for the object's lifetime, while an undecodable file is
 * overwritten by the next change.
 */
#include "Defaults.h"

#include "FileOps.h"

#include <QDebug>

#include <boost/json.hpp>

#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;
namespace json = boost::json;

namespace {

std::string toStd(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

QString fromStd(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

json::value encode(const Defaults::Value &value)
{
    struct Visitor {
        json::value operator()(bool v) const { return json::value(v); }
        json::value operator()(qint64 v) const { return json::value(std::int64_t(v)); }
        json::value operator()(double v) const
        {
            char buffer[64];
            // to_chars with no format writes the shortest text that reads back as the same double,
            // so decode's from_chars restores it exactly.
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
            return json::object { { "double", json::string(std::string_view(buffer, size_t(end - buffer))) } };
        }
        json::value operator()(const QString &v) const { return json::string(toStd(v)); }
        json::value operator()(const QByteArray &v) const
        {
            return json::object { { "data", json::string(v.toBase64().toStdString()) } };
        }
    };
    return std::visit(Visitor {}, value);
}

// The only member of a one-member object named `tag`, as a string.
const json::string *tagged(const json::value &value, std::string_view tag)
{
    const json::object *object = value.if_object();
    // Requiring exactly one member means an object with any extra member is not taken as a double
    // or as data, and it ends up in m_foreign.
    if (!object || object->size() != 1)
        return nullptr;
    const auto it = object->find(tag);
    return it == object->end() ? nullptr : it->value().if_string();
}

std::optional<Defaults::Value> decode(const json::value &value)
{
    if (const bool *b = value.if_bool())
        return Defaults::Value(*b);
    // Only integers held as int64 match. A bare JSON double, or an unsigned value above the int64
    // range, fails every case and is kept as foreign.
    if (const std::int64_t *i = value.if_int64())
        return Defaults::Value(qint64(*i));
    if (const json::string *s = value.if_string())
        return Defaults::Value(fromStd(*s));
    if (const json::string *text = tagged(value, "double")) {
        double d = 0;
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), d);
        // The whole text must parse and be finite, so text such as "1.5x" or "inf" makes the
        // member foreign.
        if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(d))
            return std::nullopt;
        return Defaults::Value(d);
    }
    if (const json::string *text = tagged(value, "data")) {
        const auto result = QByteArray::fromBase64Encoding(QByteArray(text->data(), qsizetype(text->size())),
                                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return std::nullopt;
        return Defaults::Value(result.decoded);
    }
    return std::nullopt;
}

} // namespace

Defaults::Defaults(QString directory, QString domain, QObject *parent)
    : Defaults(std::move(directory), std::move(domain), std::make_shared<PosixFileOps>(), parent)
{
}

Defaults::Defaults(QString directory, QString domain, std::shared_ptr<FileOps> files, QObject *parent)
    : QObject(parent)
    , m_domain(std::move(domain))
    , m_files(std::move(files))
{
    // Returning here leaves m_path empty, which save treats as a store kept in memory only.
    if (directory.isEmpty() || !isValidDomainName(m_domain))
        return;
    m_path = directory + u'/' + m_domain + u".json"_s;
    // A missing file leaves m_unreadable false, so the first change creates the file.
    if (!m_files->exists(m_path))
        return;
    QByteArray bytes;
    try {
        bytes = m_files->read(m_path);
    } catch (const FileError &error) {
        qWarning().noquote() << "Defaults: cannot read" << m_path << error.message;
        // Only a read failure sets this flag; a parse failure below does not, so save never
        // replaces a file whose content was never seen.
        m_unreadable = true;
        m_lastError = error.message;
        return;
    }
    std::error_code ec;
    const json::value root = json::parse(std::string_view(bytes.constData(), size_t(bytes.size())), ec);
    const json::object *object = ec ? nullptr : root.if_object();
    if (!object) {
        qWarning().noquote() << "Defaults: ignoring undecodable" << m_path;
        return;
    }
    for (const auto &member : *object) {
        const QString key = fromStd(member.key());
        // A member that does not decode is kept as its serialized JSON, so save can write it back
        // unchanged.
        if (std::optional<Value> value = decode(member.value()))
            m_values.insert(key, *value);
        else
            m_foreign.insert(key, QByteArray::fromStdString(json::serialize(member.value())));
    }
}

Defaults::~Defaults() = default;

std::unique_ptr<Defaults> Defaults::standard(const AppPaths &paths, QObject *parent)
{
    return std::make_unique<Defaults>(paths.settingsDirectory, standardDomain, parent);
}

std::unique_ptr<Defaults> Defaults::inMemory(QString domain, QObject *parent)
{
    return std::make_unique<Defaults>(QString(), std::move(domain), parent);
}

bool Defaults::isValidDomainName(const QString &domain)
{
    // The length check counts the UTF-8 bytes of the domain plus ".json" against 255. A 250-byte
    // domain gives 255 and passes; a 251-byte domain fails.
    return !domain.isEmpty() && domain != u"."_s && domain != u".."_s && !domain.contains(u'/')
        && !domain.contains(QChar(0)) && (domain + u".json"_s).toUtf8().size() <= 255;
}

std::optional<Defaults::Value> Defaults::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

template <class T> static std::optional<T> typed(const std::optional<Defaults::Value> &value)
{
    if (!value)
        return std::nullopt;
    // There is no conversion, so an integer 1 read through boolValue gives nullopt.
    if (const T *v = std::get_if<T>(&*value))
        return *v;
    return std::nullopt;
}

std::optional<bool> Defaults::boolValue(const QString &key) const { return typed<bool>(value(key)); }
std::optional<qint64> Defaults::integer(const QString &key) const { return typed<qint64>(value(key)); }
std::optional<double> Defaults::doubleValue(const QString &key) const { return typed<double>(value(key)); }
std::optional<QString> Defaults::string(const QString &key) const { return typed<QString>(value(key)); }
std::optional<QByteArray> Defaults::data(const QString &key) const { return typed<QByteArray>(value(key)); }

bool Defaults::setValue(const QString &key, const Value &value)
{
    // This is refused before anything changes because decode rejects non-finite text, so such a
    // value could never be read back as a double.
    if (const double *d = std::get_if<double>(&value); d && !std::isfinite(*d))
        return false;
    const auto it = m_values.constFind(key);
    // An equal value is skipped only when no foreign entry shares the key. Otherwise the store
    // must go ahead so that the foreign entry is dropped.
    if (it != m_values.cend() && *it == value && !m_foreign.contains(key))
        return true;
    m_values.insert(key, value);
    m_foreign.remove(key);
    // changed is emitted even when save failed, because the in-memory value did change.
    const bool saved = save();
    Q_EMIT changed(key);
    return saved;
}

bool Defaults::setValues(const QList<std::pair<QString, Value>> &values)
{
    // Every double is checked first, so one bad value rejects the whole batch before anything is
    // stored.
    for (const auto &[key, value] : values)
        if (const double *d = std::get_if<double>(&value); d && !std::isfinite(*d))
            return false;
    QStringList changedKeys;
    for (const auto &[key, value] : values) {
        const auto it = m_values.constFind(key);
        if (it != m_values.cend() && *it == value && !m_foreign.contains(key))
            continue;
        m_values.insert(key, value);
        m_foreign.remove(key);
        // A key listed twice is announced once, and its later value wins because each insert
        // replaces the earlier one.
        if (!changedKeys.contains(key))
            changedKeys << key;
    }
    if (changedKeys.isEmpty())
        return true;
    const bool saved = save();
    for (const QString &key : changedKeys)
        Q_EMIT changed(key);
    return saved;
}

bool Defaults::remove(const QString &key)
{
    const bool had = m_values.remove(key) > 0;
    const bool hadForeign = m_foreign.remove(key) > 0;
    // A key that was only foreign is written out of the file but not announced, since it was never
    // a readable value.
    if (!had && !hadForeign)
        return true;
    const bool saved = save();
    if (had)
        Q_EMIT changed(key);
    return saved;
}

bool Defaults::removeDomain()
{
    // The keys are taken before clearing so each key that held a value can be announced; foreign
    // keys are not announced.
    const QStringList removed = m_values.keys();
    m_values.clear();
    m_foreign.clear();
    bool ok = true;
    // A store kept in memory, or a file that is already gone, counts as success.
    if (!m_path.isEmpty() && m_files->exists(m_path)) {
        try {
            m_files->remove(m_path);
            m_lastError.clear();
        } catch (const FileError &error) {
            m_lastError = error.message;
            ok = false;
        }
    }
    for (const QString &key : removed)
        Q_EMIT changed(key);
    return ok;
}

bool Defaults::save()
{
    if (m_path.isEmpty())
        return true;
    if (m_unreadable)
        return false; // the session keeps its values; m_lastError says why they are not stored
    json::object root;
    // Both maps are sorted by key; merge them so the file lists every key in one order.
    auto value = m_values.cbegin();
    auto foreign = m_foreign.cbegin();
    while (value != m_values.cend() || foreign != m_foreign.cend()) {
        // The value side is taken when the foreign side is done or the value's key sorts first. On
        // equal keys the foreign entry is written first and the value then replaces it in root.
        if (foreign == m_foreign.cend() || (value != m_values.cend() && value.key() < foreign.key())) {
            root[toStd(value.key())] = encode(value.value());
            ++value;
        } else {
            std::error_code ec;
            json::value raw = json::parse(std::string_view(foreign->constData(), size_t(foreign->size())), ec);
            // A foreign entry whose stored text no longer parses is left out of the file.
            if (!ec)
                root[toStd(foreign.key())] = std::move(raw);
            ++foreign;
        }
    }
    const std::string text = json::serialize(root) + '\n';
    try {
        // m_path is built as directory + '/' + name, so it always has a slash, and everything
        // before the last one is the directory.
        const qsizetype slash = m_path.lastIndexOf(u'/');
        m_files->createDirectories(m_path.left(slash));
        m_files->writeAtomically(m_path, QByteArrayView(text.data(), qsizetype(text.size())));
        m_lastError.clear();
        return true;
    } catch (const FileError &error) {
        m_lastError = error.message;
        qWarning().noquote() << "Defaults:" << error.message;
        return false;
    }
}

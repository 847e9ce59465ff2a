#include "ProfileStore.h"

#include "api/APIError.h"

#include "Platform/Defaults.h"
#include "Platform/Text.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString conflictMessage = u"目标配置已被其他操作修改，没有覆盖，请刷新后重试"_s;

// Names are equal when they are canonically equivalent (a name typed in composed form finds the
// file whose name the file system keeps decomposed).
QString canonical(const QString &s) { return s.normalized(QString::NormalizationForm_C); }
bool sameName(const QString &a, const QString &b) { return a == b || canonical(a) == canonical(b); }

// Plain code-point order: UTF-16 comparison puts astral characters before U+E000–U+FFFF.
bool codePointLess(const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); }

QString parentOf(const QString &directory)
{
    const QString clean = QDir::cleanPath(directory);
    const qsizetype slash = clean.lastIndexOf(u'/');
    return slash <= 0 ? u"/"_s : clean.left(slash);
}

} // namespace

QString ProfileStore::StoreError::message() const
{
    switch (kind) {
    case invalidName:
        return u"名称不能为空、以点开头或结尾、包含路径或特殊字符，也不能以 .conf 结尾（扩展名会自动添加）"_s;
    case duplicateName:
        return u"已存在同名配置，请使用其他名称"_s;
    case missingProfile:
        return u"找不到这个配置文件，请刷新列表"_s;
    case activeProfile:
        return u"不能删除当前使用的配置，请先切换到其他配置"_s;
    }
    return {};
}

ProfileStore::ProfileStore(QString baseDirectory, Defaults *defaults, std::optional<QString> migratingFrom,
                           std::shared_ptr<FileOps> files, QObject *parent)
    : QObject(parent)
    , m_baseDirectory(QDir::cleanPath(baseDirectory))
    , m_defaults(defaults)
    , m_files(files ? std::move(files) : std::make_shared<PosixFileOps>())
{
    Q_ASSERT(m_defaults);
    m_files->createDirectories(m_baseDirectory);

    if (names().isEmpty()) {
        const QString name = u"Default"_s;
        validateAvailableName(name);
        const QString legacy = migratingFrom.value_or(parentOf(m_baseDirectory) + u"/palvex.conf"_s);
        const QByteArray bytes = m_files->read(legacy);
        // A copy: the legacy file stays where it is, unchanged.
        m_files->writeNew(m_baseDirectory + u'/' + name + u".conf"_s, bytes);
    }

    const QStringList listed = names();
    if (listed.isEmpty())
        throw StoreError { StoreError::missingProfile };
    const std::optional<QString> stored = m_defaults->string(activeProfileKey);
    const auto match = stored ? std::find(listed.cbegin(), listed.cend(), *stored) : listed.cend();
    m_activeName = match != listed.cend() ? *match : listed.first();
    m_defaults->setString(activeProfileKey, m_activeName);
}

bool ProfileStore::isValidName(const QString &name)
{
    if (name.isEmpty() || Text::trimWhitespace(name) != QStringView(name))
        return false;
    if (name.startsWith(u'.') || name.endsWith(u'.') || name.toLower().endsWith(u".conf"_s))
        return false;
    if (name.toUtf8().size() > maxNameBytes)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i].unicode(), name[i + 1].unicode());
            ++i;
        }
        switch (c) {
        case U'/': case U'\\': case U':': case U'<': case U'>': case U'"': case U'|': case U'?': case U'*':
            return false;
        default:
            break;
        }
        const QChar::Category category = QChar::category(c);
        // An unpaired surrogate cannot be written as a file name at all.
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate)
            return false;
    }
    return true;
}

void ProfileStore::validateName(const QString &name)
{
    if (!isValidName(name))
        throw StoreError { StoreError::invalidName };
}

void ProfileStore::validateAvailableName(const QString &name)
{
    validateName(name);
    const QString wanted = canonical(name + u".conf"_s);
    for (const DirectoryEntry &entry : m_files->list(m_baseDirectory)) {
        if (canonical(entry.name).compare(wanted, Qt::CaseInsensitive) == 0)
            throw StoreError { StoreError::duplicateName };
    }
}

QList<ProfileStore::ProfileFile> ProfileStore::profileFiles()
{
    QList<ProfileFile> exact, otherCase;
    for (const DirectoryEntry &entry : m_files->list(m_baseDirectory)) {
        const qsizetype dot = entry.name.lastIndexOf(u'.');
        if (dot <= 0)
            continue; // no extension (a leading dot starts a hidden name, not an extension)
        const QString extension = entry.name.sliced(dot + 1);
        if (extension.toLower() != u"conf"_s)
            continue;
        const QString base = entry.name.left(dot);
        if (!isValidName(base))
            continue;
        if (!entry.isRegularFile || entry.isSymLink)
            continue;
        (extension == u"conf"_s ? exact : otherCase).append(ProfileFile { entry.name, base });
    }
    const auto byName = [](const ProfileFile &a, const ProfileFile &b) { return codePointLess(a.fileName, b.fileName); };
    std::sort(exact.begin(), exact.end(), byName);
    std::sort(otherCase.begin(), otherCase.end(), byName);
    return exact + otherCase;
}

QStringList ProfileStore::names()
{
    QStringList unique;
    QSet<QString> seen;
    for (const ProfileFile &file : profileFiles()) {
        if (!seen.contains(canonical(file.baseName))) {
            seen.insert(canonical(file.baseName));
            unique.append(file.baseName);
        }
    }
    // The C locale has no collation rules (Qt then compares code units and ignores numeric mode);
    // the root order of English stands in for it, as a file manager would still sort so.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names the collator finds equal ("work" and "Work") still get one fixed order.
    std::stable_sort(unique.begin(), unique.end(), [&collator](const QString &a, const QString &b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : codePointLess(a, b);
    });
    return unique;
}

QString ProfileStore::url(const QString &name)
{
    try {
        for (const ProfileFile &file : profileFiles()) {
            if (sameName(file.baseName, name))
                return m_baseDirectory + u'/' + file.fileName;
        }
    } catch (const FileError &) {
        // Unlisted: the name's own file.
    }
    return m_baseDirectory + u'/' + name + u".conf"_s;
}

QString ProfileStore::checkListed(const QString &name)
{
    validateName(name);
    for (const QString &listed : names()) {
        if (sameName(listed, name))
            return listed;
    }
    throw StoreError { StoreError::missingProfile };
}

QString ProfileStore::readText(FileOps &files, const QString &path)
{
    const QByteArray bytes = files.read(path);
    std::optional<QString> text = Text::decodeUtf8Strict(bytes);
    if (!text) {
        // Never decoded with replacement characters: a later write would destroy the original bytes.
        throw FileError { u"无法读取文件“%1”：内容不是有效的 UTF-8 文本"_s.arg(QFileInfo(path).fileName()), EILSEQ, path };
    }
    return *text;
}

std::optional<QString> ProfileStore::readTextForEdit(FileOps &files, const QString &path, QString &error)
{
    try {
        return readText(files, path);
    } catch (const FileError &failure) {
        if (failure.code == ENOENT)
            return QString();
        error = failure.message;
        return std::nullopt;
    }
}

QString ProfileStore::read(const QString &name)
{
    const QString listed = checkListed(name);
    return readText(url(listed));
}

void ProfileStore::replace(const QString &name, const QString &contents, const QString &expected)
{
    const QString listed = checkListed(name);
    const QString file = url(listed);
    // No await and no lock between the comparison and the write: another program can still write
    // in between, which only this comparison guards against.
    if (readText(file) != expected)
        throw APIError { conflictMessage, std::nullopt };
    m_files->writeAtomically(file, contents.toUtf8());
}

QString ProfileStore::replaceKeepingPrevious(const QString &name, const QString &contents, const QString &expected)
{
    const QString file = url(checkListed(name));
    const QByteArray bytes = m_files->read(file);
    if (Text::decodeUtf8Strict(bytes) != expected)
        throw APIError { conflictMessage, std::nullopt };
    // The bytes as they are, not the decoded text: the copy is the file the user had.
    const QString kept = previousFile(file);
    m_files->writeAtomically(kept, bytes);
    m_files->writeAtomically(file, contents.toUtf8());
    return kept;
}

void ProfileStore::create(const QString &name, const QString &contents)
{
    validateAvailableName(name);
    m_files->writeNew(m_baseDirectory + u'/' + name + u".conf"_s, contents.toUtf8());
}

void ProfileStore::duplicate(const QString &name, const QString &as)
{
    const QString source = url(checkListed(name));
    validateAvailableName(as);
    const QString target = m_baseDirectory + u'/' + as + u".conf"_s;
    m_files->copy(source, target);
    if (m_files->exists(sideFile(source))) {
        try {
            m_files->copy(sideFile(source), sideFile(target));
        } catch (const FileError &error) {
            // A side file that is a dangling link, or gone since, is no side file: nothing to copy.
            const bool absent = error.code == ENOENT && error.path == sideFile(source);
            if (!absent) {
                try {
                    m_files->remove(target);
                } catch (const FileError &) {
                }
                throw;
            }
        } catch (...) {
            try {
                m_files->remove(target);
            } catch (const FileError &) {
            }
            throw;
        }
    }
}

bool ProfileStore::sameName(const QString &a, const QString &b) { return ::sameName(a, b); }

void ProfileStore::rename(const QString &name, const QString &to)
{
    const QString listed = checkListed(name);
    const QString source = url(listed);
    if (sameName(listed, to))
        return;
    validateAvailableName(to);
    const QString target = m_baseDirectory + u'/' + to + u".conf"_s;
    // The companions are named after the profile file itself, so Work.CONF has
    // Work.CONF.selections.json; they are looked up before the profile file moves.
    const QList<std::pair<QString, QString>> companions { { sideFile(source), sideFile(target) },
                                                         { previousFile(source), previousFile(target) } };
    m_files->move(source, target);
    // What has moved so far goes back, newest first, when a later move fails (an entry in the
    // way under the new name included): the rename happens whole or not at all.
    QList<std::pair<QString, QString>> moved { { source, target } };
    try {
        for (const auto &[from, into] : companions) {
            if (!m_files->exists(from))
                continue;
            m_files->move(from, into);
            moved.append(std::pair(from, into));
        }
    } catch (...) {
        for (auto it = moved.crbegin(); it != moved.crend(); ++it) {
            try {
                m_files->move(it->second, it->first);
            } catch (const FileError &) {
            }
        }
        throw;
    }
    if (sameName(m_activeName, listed)) {
        m_activeName = to;
        m_defaults->setString(activeProfileKey, m_activeName);
    }
}

void ProfileStore::remove(const QString &name)
{
    const QString listed = checkListed(name);
    if (sameName(listed, m_activeName))
        throw StoreError { StoreError::activeProfile };
    const QString file = url(listed);
    // The companions go first, each with its bytes held; when a later removal fails, those
    // already gone are written back, so that the profile never stays without them.
    struct Removed {
        QString path;
        std::optional<QByteArray> bytes;
    };
    QList<Removed> removed;
    const auto putBack = [&] {
        for (const Removed &companion : std::as_const(removed)) {
            if (!companion.bytes)
                continue;
            try {
                m_files->writeAtomically(companion.path, *companion.bytes);
            } catch (const FileError &) {
            }
        }
    };
    try {
        for (const QString &companion : { sideFile(file), previousFile(file) }) {
            if (!m_files->exists(companion))
                continue;
            std::optional<QByteArray> held;
            try {
                held = m_files->read(companion);
            } catch (const FileError &) {
                // No copy to put back (a directory or a dangling link in its place).
            }
            m_files->remove(companion);
            removed.append(Removed { companion, std::move(held) });
        }
        m_files->remove(file);
    } catch (...) {
        putBack();
        throw;
    }
}

void ProfileStore::activate(const QString &name)
{
    const QString listed = checkListed(name);
    readText(url(listed));
    m_activeName = listed;
    m_defaults->setString(activeProfileKey, m_activeName);
}

std::optional<QString> ProfileStore::messageOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const StoreError &error) {
        return error.message();
    } catch (const APIError &error) {
        return error.message;
    } catch (const FileError &error) {
        return error.message;
    } catch (...) {
        return std::nullopt;
    }
}

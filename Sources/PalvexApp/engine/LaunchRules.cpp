/*
 * Parses a core's pid file, recognises the core among process commands, and picks the takeover
 * mode for automatic start. Each function reads only its arguments.
 */
#include "engine/LaunchRules.h"

#include "Platform/Text.h"

namespace LaunchRules {

std::optional<qint32> pidFromFile(QByteArrayView content)
{
    // Bytes that are not valid UTF-8 give no pid.
    const std::optional<QString> text = Text::decodeUtf8Strict(content);
    if (!text)
        return std::nullopt;
    const std::optional<qint32> pid = Text::parseInteger<qint32>(Text::trimWhitespace(*text));
    // "  42\n" gives 42; "0" and "-3" give none.
    if (!pid || *pid < 1)
        return std::nullopt;
    return pid;
}

bool isCoreCommand(const QString &command)
{
    QStringView trimmed = Text::trimWhitespace(command);
    // chop(10) removes exactly the ten characters of " (deleted)".
    if (trimmed.endsWith(u" (deleted)"))
        trimmed.chop(10);
    // With no slash, lastIndexOf gives -1, so mid(0) compares the whole command. "/usr/bin/palvex"
    // compares "palvex".
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return trimmed.mid(slash + 1) == coreExecutableName;
}

TakeoverMode autoStartTarget(const std::optional<QString> &storedLastMode, bool profileEnhancedMode)
{
    // A stored string fromString does not recognise falls through to the profile's setting.
    const std::optional<TakeoverMode> stored = storedLastMode ? Takeover::fromString(*storedLastMode) : std::nullopt;
    if (stored == TakeoverMode::enhanced)
        return TakeoverMode::enhanced;
    if (stored)
        return TakeoverMode::system; // "system", and "off": automatic start never switches off
    return profileEnhancedMode ? TakeoverMode::enhanced : TakeoverMode::system;
}

} // namespace LaunchRules

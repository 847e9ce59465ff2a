// Where the last diagnostics export stands.
#pragma once

#include <QString>

struct DiagnosticsExportState {
    enum class Kind { idle, exporting, exported, failed };

    Kind kind = Kind::idle;
    // The archive's path for `exported`, the description for `failed`, else empty.
    QString value;

    static DiagnosticsExportState exported(QString path) { return { Kind::exported, std::move(path) }; }
    static DiagnosticsExportState failed(QString message) { return { Kind::failed, std::move(message) }; }

    bool operator==(const DiagnosticsExportState &) const = default;
};

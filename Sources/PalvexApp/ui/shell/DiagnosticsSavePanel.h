// The save panel of a diagnostics archive: non-modal, a ZIP file proposed under the archive's own
// name in the user's Downloads folder (their home when there is none).
#pragma once

#include "shell/DiagnosticsExporter.h"

namespace DiagnosticsSavePanel {
inline const QString objectName = QStringLiteral("diagnosticsSavePanel");
// The folder the panel opens on.
QString proposedFolder();
// Asks where to save; none when the panel is cancelled or closed.
DiagnosticsExporter::ChooseTarget chooser();
} // namespace DiagnosticsSavePanel

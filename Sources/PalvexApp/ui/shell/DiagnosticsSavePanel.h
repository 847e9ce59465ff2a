// The save panel of a diagnostics archive: non-modal, a ZIP file in the archive's folder proposed
// under its own name.
#pragma once

#include "shell/DiagnosticsExporter.h"

namespace DiagnosticsSavePanel {
inline const QString objectName = QStringLiteral("diagnosticsSavePanel");
// Asks where to save; none when the panel is cancelled or closed.
DiagnosticsExporter::ChooseTarget chooser();
} // namespace DiagnosticsSavePanel

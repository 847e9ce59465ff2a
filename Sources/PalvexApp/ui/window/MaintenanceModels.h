// The models of the settings page's maintenance cards; a card whose model is missing is left out.
#pragma once

#include <memory>

class DiagnosticsExporter;
class FileReveal;

struct MaintenanceModels {
    DiagnosticsExporter *diagnostics = nullptr;
    std::shared_ptr<FileReveal> reveal;
};

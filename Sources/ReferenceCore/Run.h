// `palvex run <profile>`: the long-running core.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace refcore {

class DataPlane;
class Engine;
using DataPlaneFactory = std::function<std::unique_ptr<DataPlane>(Engine &)>;

int runCore(const std::string &profileArgument, const DataPlaneFactory &makeDataPlane);

} // namespace refcore

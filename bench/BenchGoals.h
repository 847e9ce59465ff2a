// A goal for `make bench`'s table: a measured counter beside its limit. scripts/run-benchmarks
// reads every counter `goal_max_<name>` (or `goal_min_<name>`) and lists `<name>` as met or missed.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace benchgoal {

inline void atMost(benchmark::State &state, const std::string &name, double value, double limit)
{
    state.counters[name] = value;
    state.counters["goal_max_" + name] = limit;
}

inline void atLeast(benchmark::State &state, const std::string &name, double value, double limit)
{
    state.counters[name] = value;
    state.counters["goal_min_" + name] = limit;
}

} // namespace benchgoal

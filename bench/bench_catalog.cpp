// Whole-process: `palvex catalog` over 5 cached subscriptions of 2,000 nodes each (file sources,
// cache warm, nothing fetched), with the child's peak resident memory as a counter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

// Passed to posix_spawn so the child inherits this process's environment, including the
// XDG_CACHE_HOME that Fixture sets, which points the catalog at the benchmark's own cache.
extern char **environ;

namespace {

// 5 subscriptions of 2,000 nodes each give the 10,000 reported as the "nodes" counter.
constexpr int kSubscriptions = 5;
constexpr int kNodes = 2000;

struct Fixture {
    std::filesystem::path dir;
    std::string profile;

    Fixture()
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
        // array rather than a pointer to a literal.
        char tmpl[] = "/tmp/palvex-bench-catalog-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        std::ofstream p(dir / "Bench.conf");
        p << "[General]\napi-listen = 127.0.0.1:1\n[Subscription]\n";
        std::string use;
        for (int s = 0; s < kSubscriptions; ++s) {
            const std::string name = "Sub" + std::to_string(s);
            std::ofstream list(dir / (name + ".txt"));
            for (int n = 0; n < kNodes; ++n)
                list << "节点 " << s << "-" << n << " = ss, 10.0." << s << "." << (n % 250) << ", " << (10000 + n)
                     << ", encrypt-method=aes-256-gcm, password=secret" << n << "\n";
            p << name << " = policy-path=\"file://" << name << ".txt\", update-interval=86400000\n";
            // The names are joined with bars, giving "Sub0|Sub1|Sub2|Sub3|Sub4" for the groups'
            // use= lists.
            use += (use.empty() ? "" : "|") + name;
        }
        // Both groups draw on every subscription; the filter's pattern matches names ending in a
        // dash followed by 100 to 199.
        p << "[Proxy Group]\nAll = select, DIRECT, use=" << use << "\nSome = url-test, use=" << use << ", node-filter=\"-1\\d\\d$\"\n[Rule]\nFINAL,All\n";
        profile = (dir / "Bench.conf").string();
    }
    // Removes the profile, the list files and the cache together.
    ~Fixture() { std::filesystem::remove_all(dir); }
};

// Runs the catalog once; returns the child's peak resident set in KiB, or -1 on failure.
long runCatalog(const std::string &profile)
{
    const std::string core = std::string(PALVEX_BUNDLE_DIR) + "/Resources/palvex";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to /dev/null so the catalog's listing does not mix with the
    // benchmark's report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The casts only fit posix_spawn's non-const argv parameter.
    char *argv[] = { const_cast<char *>(core.c_str()), const_cast<char *>("catalog"), const_cast<char *>(profile.c_str()), nullptr };
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, core.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage usage {};
    // wait4 returns the child's resource usage; a spawn failure, a signal or a nonzero exit all
    // count as failure.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    // On Linux, ru_maxrss is in KiB.
    return usage.ru_maxrss;
}

void BM_CatalogFromCache(benchmark::State &state)
{
    Fixture f;
    // This first, untimed run fills the cache, so every timed run reads from it.
    if (runCatalog(f.profile) < 0) { // fills the cache
        state.SkipWithError("catalog failed");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        const long kib = runCatalog(f.profile);
        if (kib < 0) {
            state.SkipWithError("catalog failed");
            return;
        }
        peak = std::max(peak, kib);
    }
    state.counters["nodes"] = kSubscriptions * kNodes;
    state.counters["peak_rss_KiB"] = double(peak);
}
// The work happens in the child, whose CPU time is not counted by this process's clock, so wall
// time is measured, over a fixed 5 runs.
BENCHMARK(BM_CatalogFromCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();

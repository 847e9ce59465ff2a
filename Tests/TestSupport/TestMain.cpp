// main() of a folder's test program: runs the one test class its first argument names.
#include "TestMain.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace TestSupport {

namespace {

// Filled by the test files' static initialisers, before main().
std::map<std::string, TestRunner> &registry()
{
    static std::map<std::string, TestRunner> tests;
    return tests;
}

} // namespace

bool registerTest(const char *sourceFile, TestRunner run)
{
    std::string name = sourceFile;
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos)
        name.erase(dot);
    if (!registry().emplace(name, run).second) {
        std::fprintf(stderr, "test %s registered twice\n", name.c_str());
        std::abort();
    }
    return true;
}

} // namespace TestSupport

int main(int argc, char **argv)
{
    const auto &tests = TestSupport::registry();
    if (argc < 2) {
        for (const auto &[name, run] : tests)
            std::printf("%s\n", name.c_str());
        return 0;
    }
    const auto test = tests.find(argv[1]);
    if (test == tests.end()) {
        std::fprintf(
            stderr, "%s: no test named %s; run it without arguments for the list\n", argv[0], argv[1]);
        return 2;
    }
    // Every test program runs in a throw-away home of its own: a test that makes none neither
    // touches the user's files nor shares them with the test programs running beside it.
    const TestSupport::TempHome home;
    // The class sees the program's path and the arguments after its name, as if it were alone.
    std::vector<char *> args { argv[0] };
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    return test->second(argc - 1, args.data());
}

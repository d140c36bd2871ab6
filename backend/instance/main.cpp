// telmora-instance: the local backend's lifecycle, run by scripts/backend (which passes the
// checkout and its build folder as TELMORA_ROOT and TELMORA_BUILD_DIR).
#include "Commands.h"
#include "Instance.h"
#include "System.h"

#include "common/DataFolder.h"
#include "common/Text.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* root = std::getenv("TELMORA_ROOT");
    const char* build = std::getenv("TELMORA_BUILD_DIR");
    instance::Paths paths;
    paths.root = root && *root ? root : ".";
    paths.build = build && *build ? build : paths.root + "/build";
    paths.runtime = instance::privateRuntimeDir(std::getenv("XDG_RUNTIME_DIR"));
    std::string error;
    const instance::Options options = instance::parseArguments(
        args, common::defaultDataFolder(), error);
    if (!error.empty()) {
        // Words of the command line are in it: each line written as text (common::visible).
        bool first = true;
        common::eachLine(error, [&](std::string_view line) {
            std::fprintf(stderr, "%s%s\n", first ? "backend: " : "", common::visible(line).c_str());
            first = false;
        });
        return 1;
    }
    if (options.help) {
        std::fputs(instance::usageOfAll().c_str(), stdout);
        return 0;
    }
    return instance::runCommand(options, paths);
}

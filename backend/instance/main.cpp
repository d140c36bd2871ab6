// telmora-instance: the local backend's lifecycle, run by scripts/backend (which passes the
// checkout and its build folder as TELMORA_ROOT and TELMORA_BUILD_DIR).
#include "Instance.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* root = std::getenv("TELMORA_ROOT");
    const char* build = std::getenv("TELMORA_BUILD_DIR");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    instance::Paths paths;
    paths.root = root && *root ? root : ".";
    paths.build = build && *build ? build : paths.root + "/build";
    const std::string share = xdg && *xdg ? std::string(xdg) : std::string(home ? home : "") + "/.local/share";
    std::string error;
    const instance::Options options = instance::parseArguments(args, share + "/telmora/backend", error);
    if (!error.empty()) {
        std::fprintf(stderr, "backend: %s\n", error.c_str());
        return 1;
    }
    return instance::runCommand(options, paths);
}

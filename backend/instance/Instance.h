#pragma once
// The commands of scripts/backend for one data folder: start, stop, status, reset,
// create-user, psql, ensure-running and adopt.
#include "common/DataFolder.h"

#include <string>
#include <vector>

namespace instance {

struct CommandRow;

struct Options {
    std::string command;
    const CommandRow* row = nullptr; // the command's row of the table (Commands.h)
    bool help = false;                 // --help: every command's usage, nothing done
    std::string data, port, key, gateway, envFile, appUrl, email;
    bool ephemeral = false, yes = false;
    bool dataGiven = false; // --data, not the default folder
    std::vector<std::string> extra; // psql's arguments
    std::vector<std::string> words; // the command line as given, the command first
};
struct Paths {
    std::string root;    // the checkout: its backend/ SQL and build settings
    std::string build;   // its build folder
    std::string runtime; // $XDG_RUNTIME_DIR where only this user makes names in it, else empty
};

// The default data folder (common/DataFolder.h).
using common::defaultDataFolder;

// The options as scripts/backend takes them (Commands.cpp); on a fault, the sentence in error,
// with the command's usage where the command line was not understood.
Options parseArguments(const std::vector<std::string>& args, const std::string& defaultData, std::string& error);

// Runs the command; its exit code. Messages go to stderr as "backend: ...".
int runCommand(const Options& options, const Paths& paths);

} // namespace instance

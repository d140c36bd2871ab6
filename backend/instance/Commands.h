#pragma once
// The commands of scripts/backend, each said once: what it takes on its command line, what it
// may do to a folder (make it, lock it, look at another user's) and what runs it. Parsing,
// the usage, the locks and the dispatch all read this table.
#include <string>
#include <string_view>
#include <vector>

namespace instance {

struct Run;

// The options a command may take (a bit each).
enum Option : unsigned {
    DataOption = 1u << 0,      // --data DIR
    PortOption = 1u << 1,      // --port N|auto
    KeyOption = 1u << 2,       // --key KEY
    GatewayOption = 1u << 3,   // --gateway PATH
    EphemeralOption = 1u << 4, // --ephemeral
    EnvFileOption = 1u << 5,   // --env-file FILE
    AppUrlOption = 1u << 6,    // --app-url URL
    YesOption = 1u << 7,       // --yes, -y
};

// What a command does where its folder is not there.
enum class NoFolder {
    Make,    // makes it (a start)
    Nothing, // ends with nothing to do (exit 0)
    Stops,   // nothing to stop: exit 0 where the folder is there, a failure where it is not (a mistyped path)
    Missing, // says there is none (status: exit 3)
    Refuse,  // says there is none and how to make one
};

struct CommandRow {
    const char* name;
    unsigned options;      // the Option bits it takes
    const char* word;      // the one word it takes besides options (create-user's EMAIL), or nullptr
    bool passesRest;       // psql: the words after -- go on to the program as they are
    bool changes;          // it changes the folder, so it holds the folder's lock (and an outside cluster's)
    bool starts;           // start, ensure-running: a backend runs when it is done
    bool looksOrStops;     // stop, status: root may do it to a folder whose backend root ran
    NoFolder noFolder;
    int (*run)(Run&);      // the command itself; its exit code
    const char* what;      // its line in --help
    // reset, and psql whose words may delete rows: a refusal never hands it on to a folder
    // another user chose (through their link)
    bool deletes;
    // It asks PostgreSQL (or its files) something; one that does not runs none of its programs.
    bool asksPostgres = true;
};

// Every command, in the order --help shows them.
const std::vector<CommandRow>& commands();
const CommandRow* commandNamed(std::string_view name);

// "usage: scripts/backend NAME [options...]", one line.
std::string usage(const CommandRow& command);
// Every command's usage with what it does, for --help.
std::string usageOfAll();

// "scripts/backend COMMAND WORDS..." for a sentence, that works when pasted (common::commandLine).
std::string backendCommand(const std::string& command, const std::vector<std::string>& words = {});

struct Options;
// The command line as it was given, run as owner: "runuser -u OWNER -- scripts/backend ...",
// every word shell-quoted where needed, and --data named where it was the default folder.
std::string asOwner(const std::string& owner, const Options& options);
// The command line as it was given, on another data folder: "scripts/backend ... --data DIR",
// every word shell-quoted where needed.
std::string onFolder(const Options& options, const std::string& data);

} // namespace instance

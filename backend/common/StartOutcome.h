#pragma once
// How a start of the local backend ended, where a launch tells the owner why in the owner's
// words: the one table of those reasons. A word of it, never a number, is what travels:
// telmora-instance writes a failed command's word, scripts/backend writes not-built itself,
// scripts/launch hands the word to the application, which says each in Swedish.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace common {

enum class StartOutcome { started, portHeld, folderRefused, diskFull, databaseMissing, notBuilt, failed };

struct StartOutcomeWord {
    StartOutcome outcome;
    std::string_view word;
};
inline constexpr std::array<StartOutcomeWord, 7> startOutcomes{{
    {StartOutcome::started, "started"},
    {StartOutcome::portHeld, "port-held"},             // another program listens on the port
    {StartOutcome::folderRefused, "folder-refused"},   // the data folder (or its database) is not one it may run
    {StartOutcome::diskFull, "disk-full"},             // the disk holding the database is full
    {StartOutcome::databaseMissing, "database-missing"}, // backend.conf records a database that is not there
    {StartOutcome::notBuilt, "not-built"},             // this build has no gateway (or telmora-instance)
    {StartOutcome::failed, "failed"},                  // any other reason
}};

constexpr std::string_view wordOf(StartOutcome outcome)
{
    for (const StartOutcomeWord& w : startOutcomes)
        if (w.outcome == outcome)
            return w.word;
    return "failed";
}

constexpr std::optional<StartOutcome> startOutcomeOf(std::string_view word)
{
    for (const StartOutcomeWord& w : startOutcomes)
        if (w.word == word)
            return w.outcome;
    return std::nullopt;
}

// The reason a failure's own error (its errno) gives: a full disk, or a quota used up, is
// disk-full whatever step met it; any other error tells no reason of its own (the step's is kept).
constexpr StartOutcome outcomeOfError(int error, StartOutcome otherwise = StartOutcome::failed)
{
    return error == ENOSPC || error == EDQUOT ? StartOutcome::diskFull : otherwise;
}

// The variable that asks a command for its failure's word: the file to write it in. An empty
// value names no file, as an unset one: nothing is written, by either program.
inline constexpr const char* reasonFileVariable = "TELMORA_BACKEND_REASON_FILE";
inline const char* reasonFile()
{
    const char* path = std::getenv(reasonFileVariable);
    return path && *path ? path : nullptr;
}

} // namespace common

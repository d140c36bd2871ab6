#pragma once
// The commands, one file each (Start, Stop, Reset, Users, Adopt), and the table's entries that
// run them (private to backend/instance/).
#include <string>

namespace instance {

struct Run;

void cmdStart(Run& r, bool print = true);
void refuseUnusableSecret(Run& r);
void refuseAnotherFoldersBooks(Run& r);
void cmdEnsureRunning(Run& r);
// What it stopped, as a sentence's part (empty: nothing ran).
std::string cmdStop(Run& r);
int cmdStatus(Run& r);
void cmdReset(Run& r);
int removeCluster(Run& r);
void refuseFilesNotTheBackends(Run& r);
// `unchanged` says what was not done when no password is taken ("no user was made").
std::string readPassword(Run& r, const std::string& email, const std::string& unchanged);
std::string createUser(Run& r, const std::string& email, const std::string& password);
void cmdCreateUser(Run& r);
void cmdSetPassword(Run& r);
[[noreturn]] void cmdPsql(Run& r);
void cmdAdopt(Run& r);

// The table's entries for each command: its exit code.
int runStart(Run&);
int runStop(Run&);
int runStatus(Run&);
int runCertificatePath(Run&);
int runReset(Run&);
int runCreateUser(Run&);
int runSetPassword(Run&);
[[noreturn]] int runPsql(Run&);
int runEnsureRunning(Run&);
int runAdopt(Run&);

} // namespace instance

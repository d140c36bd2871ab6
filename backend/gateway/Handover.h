#pragma once
// The listening socket passed from the gateway serving a folder to the one that replaces it,
// over the unix socket gateway.handover in the folder (the working directory). Both ends speak
// the same lines, kept as they are so that any two builds of the gateway switch either way:
//   the new one:  "telmora-handover 1\n"
//   the old one:  "telmora-handover 1 PID\n" with the listening socket and the handover socket
//                 (SCM_RIGHTS; the second may be missing)
//   the new one:  "taken\n", once it serves them; the old one then stops accepting.
// Either end refuses a peer that is neither of its own user nor root.
#include "common/FolderFiles.h"

#include <string>

namespace gateway::handover {

constexpr const char* kPath = common::file::gatewayHandover;

struct Taken {
    int listener = -1;
    int handover = -1; // -1: the old one sent none; this one makes its own
    int connection = -1; // to the old one, for confirm()
    long pid = 0;        // as the old one says
};

// Asks the gateway serving the folder for its sockets. False, with why, when none answers as a
// gateway of this kind (e.g. one of an earlier build, which has no handover socket).
bool take(Taken& taken, std::string& why);
// Tells the old one that this one now accepts; closes the connection.
void confirm(Taken& taken);

// The handover socket of a gateway that got none handed over: made anew unless another
// gateway answers on it. -1 with why.
int listen(std::string& why);

// Serves one connection of a gateway that asks for the sockets: true once it has taken them.
bool give(int connection, int listener, int handoverSocket);

} // namespace gateway::handover

#pragma once
// The folder's gateway over a run (Gateway.cpp): which runs, its port, its start and stop
// (private to backend/instance/).
#include "Conf.h"
#include "Decide.h"
#include "FolderSteps.h"
#include "Run.h"
#include "common/Reach.h"

#include <string>
#include <sys/types.h>

namespace instance {

std::string publishableKey(Run& r);
std::string thisGateway(Run& r);
pid_t gatewayPid(Run& r);
pid_t othersGateway(Run& r);
Build buildOf(Run& r, pid_t pid);
inline std::string gatewayPort(Run& r) { return folderValue(r, r.folder.gatewayPort); }
// Where every folder's gateway listens: who else holds its port is counted there.
inline const std::string gatewayAddress(common::backendAddress);
// Who holds the port used at the address (common/Reach.h), as a sentence's end (empty: no one).
std::string portHolder(Run& r, int port, const std::string& at = gatewayAddress);
std::string portAdvice(Run& r, int port);
void refuseHeldPort(Run& r, int port);
// Why this folder's running gateway answers nothing, as the start of a sentence (empty when
// nothing shows it does not answer): suspended, or silent on a port it no longer holds. One that
// holds its port and runs but does not answer in time is busy, not silent: `busy` then gets the
// sentence that says so, with whose connections to the port keep it so.
std::string gatewaySilence(Run& r, pid_t pid, std::string& busy);
void stopGateway(Run& r, pid_t pid);
void writeSettings(Run& r, const std::string& portSetting, const std::string& key);
// The gateway started on the folder's port setting (portSetting's one form), or a running one kept.
void startGateway(Run& r, const std::string& portSetting, const std::string& key);
void printInstance(Run& r);

} // namespace instance

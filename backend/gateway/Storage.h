#pragma once
#include "App.h"

#include <httplib.h>

#include <optional>
#include <string>

namespace gateway {

// /storage/v1/object/: upload, removal by prefixes, signing and signed download.
void registerStorage(httplib::Server& server, App& app);

HttpError storageError(int status, const std::string& error, const std::string& message);

// An object name as sent (already percent-decoded once by the server), or nothing when
// it is empty, not valid UTF-8, absolute, has empty segments, "." or "..", backslashes or control characters.
// A receipt's row repeats this rule for its path (kvitton_own_file, in the migrations).
std::optional<std::string> checkedObjectName(const std::string& name);

} // namespace gateway

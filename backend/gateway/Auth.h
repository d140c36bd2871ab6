#pragma once
#include "App.h"

#include <httplib.h>

namespace gateway {

// /auth/v1/: token (password, refresh_token, pkce), otp, recover, verify, logout, user.
void registerAuth(httplib::Server& server, App& app);

// Prepares what the sign-in path needs (a decoy hash for unknown addresses).
void prepareAuth(App& app);

} // namespace gateway

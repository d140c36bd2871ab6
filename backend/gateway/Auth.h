#pragma once
#include "App.h"

#include <httplib.h>

namespace gateway {

// /auth/v1/: token (password, refresh_token, pkce), otp, recover, verify, logout, user.
void registerAuth(httplib::Server& server, App& app);

// An auth refusal: today's error and error_description, and error_code as the hosted
// service sends it (the error itself when no code is given).
HttpError authError(int status, const std::string& error, const std::string& description,
                    const std::string& code = {});

// Prepares what the sign-in path needs (a decoy hash for unknown addresses).
void prepareAuth(App& app);

} // namespace gateway

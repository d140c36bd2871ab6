#pragma once
#include "App.h"

#include <httplib.h>

namespace gateway {

// /rest/v1/<table> (GET, POST, PATCH, DELETE) and /rest/v1/rpc/<function> (POST).
void handleTable(App& app, const httplib::Request& req, httplib::Response& res, const std::string& table);
void handleRpc(App& app, const httplib::Request& req, httplib::Response& res, const std::string& function);

} // namespace gateway

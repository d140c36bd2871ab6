#pragma once
// A password sign-in with the key and a session's token, as the application sends them: what a
// program that is not the owner's backend must never be sent.
#include "TelmoraCore/Backend/HTTPClient.h"

inline HTTPRequest passwordSignIn(QUrl url) {
    url.setPath("/auth/v1/token");
    url.setQuery("grant_type=password");
    HTTPRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"apikey", "sb_publishable_nyckel"},
                       {"Authorization", "Bearer eyJhbGciOiJIUzI1NiJ9.hemlig"},
                       {"Content-Type", "application/json"}};
    request.body = QByteArray(R"({"email":"agare@example.se","password":"Hemligt-lösen-1"})");
    return request;
}

#pragma once
// How long the application waits for its backend's answer, in seconds: the build setting
// TELMORA_REQUEST_TIMEOUT_SECONDS, which the backend takes too (it gives a stopping gateway as
// long to answer what it has begun).
namespace RequestTimeout {
inline constexpr int seconds = TELMORA_REQUEST_TIMEOUT_SECONDS;
}

#pragma once
// How long the application waits for its backend's answer, in seconds: one build setting
// (TELMORA_REQUEST_TIMEOUT_SECONDS) that the application takes too. A stopping gateway is given
// as long to answer what it has begun.
namespace common {
inline constexpr int requestTimeoutSeconds = TELMORA_REQUEST_TIMEOUT_SECONDS;
}

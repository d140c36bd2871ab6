#pragma once
// How long the application waits for its backend's answer, in seconds. Plain C++ on purpose:
// the backend's lifecycle program gives a stopping gateway as long to answer what it has begun.
namespace RequestTimeout {
inline constexpr int seconds = 60;
}

#pragma once

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QString>

#include <exception>
#include <optional>

// Turns any failure of a posting into an error whose text is ready to show. The server's own
// text is matched against known fragments and never shown, except a refusal it worded for the
// user, which stays as it came (TelmoraError::refusal()), and an answer marked with retryHint,
// which stays as it came and may be sent again.
namespace PostingFailureMapper {

// The hint of the server's answer to a posting key that is still being posted.
inline constexpr const char* retryHint = "telmora.retry";

TelmoraError map(std::exception_ptr error);
TelmoraError map(int status, const std::optional<QString>& message);

} // namespace PostingFailureMapper

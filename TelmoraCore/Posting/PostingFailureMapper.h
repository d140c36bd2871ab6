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

// The sentences that name what failed, for a failure the server gave no usable reason for: the
// posting's own ("Servern kunde inte bokföra händelsen just nu…") unless a screen whose action
// is something else brings its own.
struct Wording {
    QString failed;  // the server had trouble, or its answer says nothing known
    QString generic; // it failed without a word, or with something other than a server answer
    QString timeout; // it did not answer in time: the action may have happened
    QString duplicate;

    static Wording posting();
    // One sentence for every case, as for reads, which a time-out leaves undone.
    static Wording of(const QString& failed) { return {failed, failed, failed, failed}; }
};

TelmoraError map(std::exception_ptr error);
TelmoraError map(int status, const std::optional<QString>& message);
TelmoraError map(std::exception_ptr error, const Wording& wording);
TelmoraError map(int status, const std::optional<QString>& message, const Wording& wording);

} // namespace PostingFailureMapper

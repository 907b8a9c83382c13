#pragma once
// What an answer of the service means to a restore: taken, throttled, refused with a fault (its
// code, message and detail), a server error, or no answer at all. Faults come as JSON or, for
// throttling and authorisation whatever was asked for, as XML; HTTP 200 can still carry a fault.

#include <string>

#include "restore/Restore.h"

namespace tk::restore {

struct Fault {
    std::string type;
    std::string code;
    std::string message;
    std::string detail;

    /// "6240 Duplicate Name Exists: <detail>" (without the parts that are empty).
    std::string Text() const;
};

enum class ReplyKind {
    Ok,            ///< a JSON answer without a fault
    Throttled,     ///< HTTP 429, or fault 3001 / ThrottleExceeded (also seen with HTTP 403)
    Stale,         ///< fault 5010: the SyncToken sent is not the record's current one
    Fault,         ///< any other fault, or an answer that is not JSON
    ServerError,   ///< HTTP 5xx: the request may or may not have been carried out
    Authorisation, ///< HTTP 401 (or 403 without throttling): the authorisation is refused
    Network,       ///< no answer
};

/// Classifies `reply`, filling `fault` from the answer's fault when there is one.
ReplyKind Classify(const ServiceReply& reply, Fault& fault);

} // namespace tk::restore

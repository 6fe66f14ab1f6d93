/*
 * Wraps an event sender in a callback that reports each held path.
 */
#include "delivery/hold_notice.h"

platform::HoldNotice hold_notice(const EventSender& events) {
    // Captures a reference, not a copy, hence the header's lifetime rule.
    return [&events](const std::string& path) {
        events.send(RunEvent::detail("  Waiting for " + path +
                                     ": another program has it open (a virus scanner or the search indexer, most "
                                     "likely)."));
    };
}

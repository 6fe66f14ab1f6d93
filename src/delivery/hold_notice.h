#pragma once
// The Detail line that explains a stalled spinner: a file or folder the run renames
// or removes is held by another program (a virus scanner checking what was just
// written, the search indexer), and the run waits for it.

#include <string>

#include "platform/platform.h"
#include "run_events.h"

// "  Waiting for {path}: another program has it open (a virus scanner or the search
// indexer, most likely)." The sender must outlive the notice.
platform::HoldNotice hold_notice(const EventSender& events);

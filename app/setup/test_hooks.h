#pragma once

namespace fd::setup {

/// Tests only, built into test builds alone (FDLINK_SETUP_STOP_HOOK): after the named step
/// of a set-up run, FDLINK_SETUP_STOP_AFTER=STEP ends the program at once with status 137,
/// as a kill would, so that a test sees what an interrupted run leaves; and
/// FDLINK_SETUP_HOLD_AFTER=STEP holds the run there while the file FDLINK_SETUP_HOLD_FILE,
/// which it makes, is there (two minutes at most), so that a test can run a second one
/// meanwhile. Elsewhere it does nothing.
void afterStep(const char* step);

} // namespace fd::setup

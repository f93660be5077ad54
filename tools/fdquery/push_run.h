// A run's push: its samples as a request of the push's format, sent after the spool's, and
// what became of them told as a person reads it.
#pragma once

#include "fdquery/port_query.h"
#include "fdquery/push_target.h"

#include <atomic>
#include <string>
#include <vector>

namespace fdquery {

/// Pushes the run's samples (results, with the push's own) after the spool's (fdlink/spool
/// in the user's data folder); what went wrong, each one line. What the user should know of
/// a push that went through is told on standard error at once, after "program: ". A stop
/// that is set ends the push within a moment: what was not sent is in the spool.
std::vector<std::string> pushResults(const Push& push, const std::vector<PortStatus>& results,
                                     const std::string& program, const std::atomic<int>* stop);

} // namespace fdquery

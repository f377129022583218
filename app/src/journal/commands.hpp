#pragma once
// The journal's page commands: journal_append, journal_pending, journal_ack and journal_stats.
// Each takes its arguments from the call's payload and works on the records of the calling
// document's origin alone.
#include <functional>
#include <string>

#include "journal/journal.hpp"
#include "shell/command_call.hpp"

namespace quorvane::journal {

// Answers through `respond` once the record is on disk (on the writer thread), or at once when an
// argument is refused.
void journal_append_call(Journal& journal, const std::string& origin, shell::CommandCall& call,
                         std::function<void(shell::Answer)> respond);
shell::Answer journal_pending_call(Journal& journal, const std::string& origin, const shell::CommandCall& call);
shell::Answer journal_ack_call(Journal& journal, const std::string& origin, const shell::CommandCall& call);
shell::Answer journal_stats_call(Journal& journal, const std::string& origin);

}  // namespace quorvane::journal

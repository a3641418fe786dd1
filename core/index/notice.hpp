// One-line notices of the index to the user (a damaged database moved aside, a first build).
// The command layer installs a sink for text output; without one, notices go nowhere.
#pragma once

#include <functional>
#include <string_view>

namespace norv::index {

using NoticeSink = std::function<void(std::string_view line)>;

// Returns the previous sink.
NoticeSink set_notice_sink(NoticeSink sink);
// `line` without the program prefix or the line feed.
void notice(std::string_view line);
// A notice that says the index is being built anew; the first-build notice then stays silent.
void rebuild_notice(std::string_view line);
bool rebuild_announced();

}  // namespace norv::index

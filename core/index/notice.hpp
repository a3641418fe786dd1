// One-line messages of the index to the person running the command: its notices (a damaged
// database moved aside, a first build) and the warnings of changes it could not follow. The
// command layer installs one sink for both; without one, they go nowhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace norv::index {

// A notice is for text output only; a warning is told in every mode.
enum class Message : uint8_t { Notice, Warning };
using MessageSink = std::function<void(Message kind, std::string_view line)>;

// Installs the process-wide sink (an empty function removes it); returns the previous one.
MessageSink set_message_sink(MessageSink sink);
// `line` without the program prefix or the line feed.
void notice(std::string_view line);
// `line` ("warning: ...") without the program prefix or the line feed.
void warn_user(std::string_view line);
// A notice that says the index is being built anew; the first-build notice then stays silent.
void rebuild_notice(std::string_view line);
bool rebuild_announced();

}  // namespace norv::index

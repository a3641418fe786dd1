// The line protocol the stand-in programs share: each answer is one JSON line on standard
// output, and the sync commands (set, fault, vault, restart, state, quit) act on a Fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/sync/fake.hpp"

namespace norv::fakes::sync {

// One JSON line on standard output, flushed.
void reply(const nlohmann::ordered_json& j);
nlohmann::ordered_json failed(const std::string& why);
// A decimal whole number from `lo` to `hi`.
bool whole(const std::string& s, uint64_t lo, uint64_t hi, uint64_t& out);
// The words of a command line.
std::vector<std::string> words_of(const std::string& line);
// Answers one command line; false after quit.
bool command(Fake& f, const std::string& line);
// The usage lines of those commands.
extern const char* const kCommandHelp;

// Reads standard input a line at a time and hands each to `handle` (false ends it) until
// standard input closes (whoever started the program is gone) or `end` passes.
void command_loop(std::chrono::steady_clock::time_point end, const std::function<bool(const std::string&)>& handle);

}  // namespace norv::fakes::sync

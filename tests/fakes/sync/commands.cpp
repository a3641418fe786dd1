// The stand-in programs' line protocol and the sync commands that act on a Fake.
#include "tests/fakes/sync/commands.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

namespace norv::fakes::sync {

using nlohmann::ordered_json;

// Turns lines of standard input into actions on a Fake and answers them as JSON lines on standard
// output. command_loop gathers bytes into whole lines and passes each to its handler; command is
// such a handler once bound to a Fake. It splits the line into words, checks their number, runs
// the verb and replies once, except that a blank line gets no reply. A SwitchError from the Fake
// becomes a failed reply, so a mistyped value does not end the program.
const char* const kCommandHelp = "  set NAME VALUE | fault NAME [N] | vault ID KEY_HASH [TOKEN]... | restart [MS] | state | head | quit\n";

bool whole(const std::string& s, uint64_t lo, uint64_t hi, uint64_t& out) {
  // At most nine digits are accepted, which keeps stoull from overflowing. Note that out is
  // overwritten even when the number then falls outside the range.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoull(s);
  return out >= lo && out <= hi;
}

void reply(const ordered_json& j) {
  // Invalid UTF-8 is replaced instead of making dump throw, and line breaks inside strings are
  // escaped, so the answer stays on one line.
  std::string line = j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

ordered_json failed(const std::string& why) { return {{"ok", false}, {"error", why}}; }

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool command(Fake& f, const std::string& line) {
  std::vector<std::string> words = words_of(line);
  if (words.empty()) return true;
  const std::string& verb = words[0];
  try {
    if (verb == "set" && words.size() == 3) f.set(words[1], words[2]);
    else if (verb == "fault" && (words.size() == 2 || words.size() == 3)) f.fault(words[1], words.size() == 3 ? words[2] : "");
    else if (verb == "vault" && words.size() >= 3) f.add_vault(words[1], words[2], {words.begin() + 3, words.end()});
    else if (verb == "restart" && words.size() <= 2) {
      uint64_t ms = 200;
      if (words.size() == 2 && !whole(words[1], 0, 60000, ms))
        return reply(failed("restart takes a pause from 0 to 60000 ms, not \"" + words[1] + "\"")), true;
      f.restart(std::chrono::milliseconds(ms));
    } else if (verb == "head" && words.size() == 1) {
      // The first vault's head alone: cheap to ask often, where the state grows with the log.
      return reply({{"ok", true}, {"head", f.head()}}), true;
    } else if (verb == "state" && words.size() == 1) {
      return reply({{"ok", true}, {"state", f.snapshot()}}), true;
    } else if (verb == "quit" && words.size() == 1) {
      // Quit is the one verb that returns false, which ends command_loop.
      return reply({{"ok", true}}), false;
    } else if (verb == "set" || verb == "fault" || verb == "vault" || verb == "restart" || verb == "state" || verb == "head" || verb == "quit") {
      return reply(failed("wrong number of words for " + verb)), true;
    } else {
      return reply(failed("there is no command called \"" + verb + "\"")), true;
    }
  } catch (const SwitchError& e) {
    return reply(failed(e.what())), true;
  }
  reply({{"ok", true}});
  return true;
}

void command_loop(std::chrono::steady_clock::time_point end, const std::function<bool(const std::string&)>& handle) {
  std::string pending;
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // The wait is cut to 100 ms so that end is checked even when no input comes. A timeout or an
    // interrupted poll just goes round again.
    int r = ::poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return;  // the test that started us is gone
    pending.append(buf, size_t(n));
    // One read may hold several lines or part of one. An unfinished line stays in pending for the
    // next read, and is dropped if input closes first.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!handle(line)) return;
    }
  }
}

}  // namespace norv::fakes::sync

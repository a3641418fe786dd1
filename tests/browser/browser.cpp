// The headless browser for tests, driving Chromium over its pipe, and the in-memory HTTP server.
#include "tests/browser/browser.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "tests/support/temp_dir.hpp"

namespace norv::testing::browser {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Loads pages in headless Chromium and reports console errors, failed requests and dialogs, and
// serves those pages from memory on a local port. Commands and answers are JSON messages ended by
// a zero byte on two pipes; call_each() matches answers by id and queues the rest as events, which
// absorb() turns into the state of each tab. open_each() makes the tabs that eval(), current() and
// screenshot() use, so it must come first. Browser has no lock, while StaticServer runs threads.
// The executable named by NORV_CHROMIUM is taken unchecked, ahead of the fixed paths.
std::optional<std::string> find_chromium() {
  if (const char* env = std::getenv("NORV_CHROMIUM"); env && *env) return std::string(env);
  for (const char* p : {"/usr/bin/chromium-headless-shell", "/usr/lib/chromium/chromium-headless-shell", "/usr/bin/chromium",
                        "/usr/lib/chromium/chromium"}) {
    if (::access(p, X_OK) == 0) return std::string(p);
  }
  return std::nullopt;
}

// A load without findings reads "<url>: clean"; otherwise each finding gets an indented line of
// its own, which suits a test's failure message.
std::string Load::report() const {
  std::string out = url + ":";
  for (const auto& e : console_errors) out += "\n  console: " + e;
  for (const auto& f : failed_requests) out += "\n  request: " + f;
  for (const auto& d : dialogs) out += "\n  dialog: " + d;
  if (clean()) out += " clean";
  return out;
}

struct Browser::Impl {
  pid_t pid = -1;
  int to_browser = -1, from_browser = -1;
  // Optional so that the destructor can remove the folder at a moment it chooses, after the
  // browser process has ended.
  std::optional<norv::test_support::TempDir> profile_dir;
  std::string profile;
  // Bytes read but not yet handed out: there may be several whole messages here, followed by the
  // beginning of another.
  std::string buffer;
  // Messages that arrived while call_each() waited for something else, oldest first.
  // absorb_until() empties the queue.
  std::deque<json> events;
  // Commands and the automatic dialog answers draw from the same counter, so no two messages share
  // an id.
  int next_id = 1;
  struct Tab {
    std::string target, session;
    std::map<std::string, std::string> pending;  // request id to URL
    // Bytes still to come of a pending request whose response announced its length. A fetch whose
    // page never reads the body (an error status it turns away) gets no loadingFinished: all of
    // its bytes having arrived is its end.
    std::map<std::string, long long> body_left;
    bool loaded = false;
    Load load;
  };
  std::vector<Tab> tabs;

  // The zero byte marks the end of a message. A pipe may accept just a part of a long one, hence
  // the loop. The constructor ignores SIGPIPE, so a browser that has gone shows up as a failed
  // write and an exception rather than ending the test process.
  void write_message(const json& j) {
    std::string s = j.dump();
    s.push_back('\0');
    size_t at = 0;
    while (at < s.size()) {
      ssize_t n = ::write(to_browser, s.data() + at, s.size() - at);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("the browser stopped reading its commands");
      }
      at += size_t(n);
    }
  }

  // One message, or none when nothing came before the deadline.
  std::optional<json> read_message(Clock::time_point deadline) {
    while (true) {
      // The buffer is searched before the clock is looked at, so a message already received is
      // returned even when the deadline has passed.
      size_t nul = buffer.find('\0');
      if (nul != std::string::npos) {
        std::string msg = buffer.substr(0, nul);
        buffer.erase(0, nul + 1);
        json m = json::parse(msg);
        // A dialog stops its page until it is answered: dismiss it at once, so that nothing waits.
        if (m.value("method", "") == "Page.javascriptDialogOpening") {
          // The dialog is accepted, so a confirm() in the page gives true. The reply to this
          // command matches no id in call_each(). The event itself is still returned, so that
          // absorb() can record the dialog.
          json answer = {{"id", next_id++}, {"method", "Page.handleJavaScriptDialog"}, {"params", {{"accept", true}}}};
          if (m.contains("sessionId")) answer["sessionId"] = m["sessionId"];
          write_message(answer);
        }
        return m;
      }
      // Worked out anew in each round, since an interrupted or partial read uses up some of the
      // time.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{from_browser, POLLIN, 0};
      int r = ::poll(&p, 1, int(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(from_browser, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the browser closed its debugging pipe");
      buffer.append(chunk, size_t(n));
    }
  }

  // Sends each command (a method, its parameters, the session or "" for the browser) at once and
  // gives each one's answer in turn; throws when one fails or does not come.
  std::vector<json> call_each(const std::vector<std::tuple<std::string, json, std::string>>& commands) {
    std::map<int, size_t> asked;  // message id to command
    // All commands are written before any answer is read, so several tabs work at the same time.
    // With ids 7, 8 and 9 sent, an answer to 9 may come first; asked maps it to index 2, and the
    // results keep the order of the commands.
    for (size_t i = 0; i < commands.size(); ++i) {
      const auto& [method, params, in] = commands[i];
      int id = next_id++;
      json msg = {{"id", id}, {"method", method}, {"params", params}};
      if (!in.empty()) msg["sessionId"] = in;
      write_message(msg);
      asked[id] = i;
    }
    std::vector<json> results(commands.size());
    // One limit for the whole batch, not for each command.
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!asked.empty()) {
      auto m = read_message(deadline);
      if (!m) throw std::runtime_error("the browser did not answer " + std::get<0>(commands[asked.begin()->second]));
      // Events have no id, and an id that is not being waited for can be left over from a batch
      // that ended with an exception; both go to the queue.
      auto it = m->contains("id") ? asked.find((*m)["id"].get<int>()) : asked.end();
      if (it == asked.end()) {
        events.push_back(std::move(*m));
        continue;
      }
      const std::string& method = std::get<0>(commands[it->second]);
      if (m->contains("error")) throw std::runtime_error(method + ": " + (*m)["error"].dump());
      results[it->second] = m->value("result", json::object());
      asked.erase(it);
    }
    return results;
  }

  json call(const std::string& method, json params = json::object(), const std::string& in = {}) {
    return call_each({{method, std::move(params), in}})[0];
  }

  // The pointer is into the tabs vector and lasts until open_each() rebuilds it. A tab not yet
  // attached has an empty session, which must not match browser-wide messages that have none
  // either.
  Tab* tab_of(const std::string& session) {
    for (auto& t : tabs)
      if (!session.empty() && t.session == session) return &t;
    return nullptr;
  }
};

Browser::Browser(const std::string& binary, std::vector<std::string> extra_flags) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->profile_dir.emplace("norv-browser");
  } catch (const std::exception&) {
    throw std::runtime_error("cannot make a browser profile folder");
  }
  impl_->profile = impl_->profile_dir->str();
  int cmd[2], out[2];
  if (::pipe(cmd) != 0 || ::pipe(out) != 0) throw std::runtime_error("cannot make the browser's pipes");
  std::vector<std::string> args = {binary,
                                   "--headless",
                                   "--remote-debugging-pipe",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-extensions",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--metrics-recording-only",
                                   "--mute-audio",
                                   "--user-data-dir=" + impl_->profile};
  for (auto& f : extra_flags) args.push_back(std::move(f));
  // The command line ends with an empty page, so the browser starts without loading anything.
  args.push_back("about:blank");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start the browser");
  // In the child both pipe ends are first duplicated to new descriptors. They may already be
  // numbered 3 or 4 themselves, and a direct dup2 could overwrite one before it had been moved.
  if (pid == 0) {
    // The browser reads commands from descriptor 3 and writes answers to descriptor 4.
    int in_fd = ::dup(cmd[0]), out_fd = ::dup(out[1]);
    ::dup2(in_fd, 3);
    ::dup2(out_fd, 4);
    // The standard streams go to /dev/null, which keeps the browser's own messages out of the test
    // output.
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    // Also closes the copies of the parent's pipe ends. If the child kept a write end of its own
    // command pipe, it would never see that pipe close.
    for (int fd = 5; fd < 1024; ++fd) ::close(fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(cmd[0]);
  ::close(out[1]);
  impl_->pid = pid;
  impl_->to_browser = cmd[1];
  impl_->from_browser = out[0];
  ::signal(SIGPIPE, SIG_IGN);
  // The first exchange also proves that the browser started: if execv failed, the child has
  // exited, its end of the pipe is closed and this call throws.
  impl_->call("Target.setDiscoverTargets", {{"discover", false}});
}

// Asks for an orderly exit, waits about five seconds, then kills. Errors from the closing command
// are swallowed, because the browser may be gone already and a destructor must not throw.
Browser::~Browser() {
  if (!impl_) return;
  try {
    impl_->call("Browser.close");
  } catch (const std::exception&) {
  }
  if (impl_->to_browser >= 0) ::close(impl_->to_browser);
  if (impl_->from_browser >= 0) ::close(impl_->from_browser);
  if (impl_->pid > 0) {
    // It exits once it has closed its pages; one that has not within a few seconds is killed.
    int status = 0;
    bool gone = false;
    // A pidfd becomes readable when its process exits, so one poll waits for that without repeated
    // checks. waitpid then collects the exit status; if the wait timed out it returns 0 and gone
    // stays false.
    if (int pidfd = int(::syscall(SYS_pidfd_open, impl_->pid, 0)); pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
      }
      ::close(pidfd);
      gone = ::waitpid(impl_->pid, &status, WNOHANG) == impl_->pid;
    } else {
      // Used where the kernel offers no pidfd: 50 checks 100 ms apart give the same five seconds.
      for (int i = 0; i < 50 && !gone; ++i) {
        gone = ::waitpid(impl_->pid, &status, WNOHANG) == impl_->pid;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (!gone) {
      ::kill(impl_->pid, SIGKILL);
      ::waitpid(impl_->pid, &status, 0);
    }
  }
  // Comes last, since a browser still running would go on writing to its profile while the folder
  // was being removed.
  impl_->profile_dir.reset();
}

namespace {

// A string is shown without quotes and other plain values as JSON. Objects and errors come without
// a value but with a description; what has neither, such as undefined, is shown by its type.
std::string remote_text(const json& arg) {
  if (arg.contains("value")) return arg["value"].is_string() ? arg["value"].get<std::string>() : arg["value"].dump();
  if (arg.contains("description")) return arg["description"].get<std::string>();
  return arg.value("type", "?");
}

}  // namespace

Load Browser::open(const std::string& url, const std::string& init_script) { return open_each({url}, init_script)[0]; }

std::vector<Load> Browser::open_each(const std::vector<std::string>& urls, const std::string& init_script) {
  Impl& b = *impl_;
  // Tabs of the previous call are closed first. A failure there is ignored, because a tab may have
  // gone by itself.
  std::vector<std::tuple<std::string, json, std::string>> closes;
  for (const auto& t : b.tabs) closes.emplace_back("Target.closeTarget", json{{"targetId", t.target}}, "");
  try {
    if (!closes.empty()) b.call_each(closes);
  } catch (const std::exception&) {
  }
  b.tabs.clear();
  // Queued events belong to the old tabs. Any that arrive later carry an old session id, which
  // absorb() finds in no tab and drops.
  b.events.clear();
  using Commands = std::vector<std::tuple<std::string, json, std::string>>;
  Commands create;
  // Each tab starts on an empty page and navigates after its events are switched on; opened
  // directly at the address, it could make requests before anyone listened.
  for (size_t i = 0; i < urls.size(); ++i) create.emplace_back("Target.createTarget", json{{"url", "about:blank"}}, "");
  // Answers come back in command order, so tab i belongs to urls[i] from here on.
  for (const auto& made : b.call_each(create)) b.tabs.push_back({made["targetId"], "", {}, {}, false, {}});
  Commands attach;
  // With flatten, messages of every tab travel over the one pipe and are told apart by their
  // sessionId.
  for (const auto& t : b.tabs) attach.emplace_back("Target.attachToTarget", json{{"targetId", t.target}, {"flatten", true}}, "");
  std::vector<json> attached = b.call_each(attach);
  Commands setup;
  for (size_t i = 0; i < urls.size(); ++i) {
    auto& t = b.tabs[i];
    t.session = attached[i]["sessionId"];
    t.load.url = urls[i];
    for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"}) setup.emplace_back(domain, json::object(), t.session);
    // Bodies are never asked for: the browser keeps none of them for this.
    setup.emplace_back("Network.enable", json{{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}, {"maxPostDataSize", 0}},
                       t.session);
    // Registered before navigation, so it runs ahead of the page's own scripts.
    if (!init_script.empty()) setup.emplace_back("Page.addScriptToEvaluateOnNewDocument", json{{"source", init_script}}, t.session);
  }
  // Waits for all the answers, so that no tab navigates before its events and its script are in
  // place.
  b.call_each(setup);
  Commands go;
  for (const auto& t : b.tabs) go.emplace_back("Page.navigate", json{{"url", t.load.url}}, t.session);
  b.call_each(go);

  settle(true);
  std::vector<Load> loads;
  for (const auto& t : b.tabs) loads.push_back(t.load);
  return loads;
}

void Browser::absorb(const nlohmann::json& e) {
  Impl::Tab* tab = impl_->tab_of(e.value("sessionId", ""));
  if (!tab) return;
  Impl::Tab& b = *tab;
  Load& load_ = b.load;
  std::string method = e.value("method", "");
  const json& p = e["params"];
  if (method == "Page.loadEventFired") {
    b.loaded = true;
  } else if (method == "Network.requestWillBeSent") {
    std::string u = p["request"]["url"];
    // A redirect is reported as another request with the same id: the pending entry takes the new
    // URL, while the list of requested addresses keeps both.
    b.pending[p["requestId"]] = u;
    load_.requested.push_back(u);
  } else if (method == "Network.loadingFinished") {
    b.pending.erase(p["requestId"].get<std::string>());
    b.body_left.erase(p["requestId"].get<std::string>());
  } else if (method == "Network.dataReceived") {
    std::string id = p["requestId"];
    // With 1000 bytes announced, chunks of 600 and 400 bring the rest to 400 and then 0, at which
    // point the request counts as finished even if no loadingFinished follows.
    if (auto it = b.body_left.find(id); it != b.body_left.end() && (it->second -= p.value("dataLength", 0LL)) <= 0) {
      b.pending.erase(id);
      b.body_left.erase(it);
    }
  } else if (method == "Network.loadingFailed") {
    std::string id = p["requestId"];
    // Falls back to the bare id when the request is not among those pending.
    std::string u = b.pending.count(id) ? b.pending[id] : id;
    std::string why = p.value("errorText", "failed");
    if (p.contains("blockedReason")) why += " (" + p["blockedReason"].get<std::string>() + ")";
    load_.failed_requests.push_back(u + ": " + why);
    b.pending.erase(id);
    b.body_left.erase(id);
  } else if (method == "Network.responseReceived") {
    int status = p["response"].value("status", 0);
    const json& headers = p["response"].value("headers", json::object());
    for (const auto& [name, value] : headers.items()) {
      std::string lower = name;
      // Servers differ in how they capitalise header names, so the comparison is made in lower
      // case.
      for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "content-length" && value.is_string()) {
        long long n = std::atoll(value.get<std::string>().c_str());
        std::string id = p["requestId"];
        // An empty body sends no data event that could count down to zero, so the request is
        // finished at once.
        if (n <= 0) b.pending.erase(id);
        else b.body_left[id] = n;
      }
    }
    // An error status still arrives as a complete response, without a loadingFailed event, so it
    // has to be recorded here.
    if (status >= 400) load_.failed_requests.push_back(p["response"].value("url", "?") + ": status " + std::to_string(status));
  } else if (method == "Page.javascriptDialogOpening") {
    load_.dialogs.push_back(p.value("type", "dialog") + ": " + p.value("message", ""));
  } else if (method == "Runtime.consoleAPICalled") {
    std::string type = p.value("type", "");
    // Ordinary log output and warnings are not findings and are passed over.
    if (type == "error" || type == "assert") {
      std::string text;
      for (const auto& a : p["args"]) text += (text.empty() ? "" : " ") + remote_text(a);
      load_.console_errors.push_back(text);
    }
  } else if (method == "Runtime.exceptionThrown") {
    const json& d = p["exceptionDetails"];
    std::string text = d.value("text", "exception");
    if (d.contains("exception")) text += " " + remote_text(d["exception"]);
    load_.console_errors.push_back(text);
  } else if (method == "Log.entryAdded") {
    const json& entry = p["entry"];
    if (entry.value("level", "") == "error")
      load_.console_errors.push_back(entry.value("text", "") + " " + entry.value("url", ""));
  }
}

namespace {

// Resolves once the page has drawn twice from now: style and layout are current, animations have
// started and sent their first events, and whatever that asked for has been requested.
const char* const kTwoFrames = "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(0))))";

}  // namespace

bool Browser::absorb_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  Impl& b = *impl_;
  while (true) {
    // Everything queued is taken in before done() is asked, so the condition never judges a state
    // that events already received have changed. False means the deadline passed first.
    while (!b.events.empty()) {
      json e = std::move(b.events.front());
      b.events.pop_front();
      absorb(e);
    }
    if (done()) return true;
    auto m = b.read_message(deadline);
    if (!m) return false;
    b.events.push_back(std::move(*m));
  }
}

void Browser::settle(bool after_navigation) {
  Impl& b = *impl_;
  // One limit for all rounds of waiting; the frame commands have the separate limit in
  // call_each().
  auto deadline = Clock::now() + std::chrono::seconds(30);
  auto asked = [&] {
    size_t n = 0;
    for (const auto& t : b.tabs) n += t.load.requested.size();
    return n;
  };
  // The load event is required after a navigation only. Otherwise the page loaded long ago, and
  // open requests are all that count.
  auto quiet = [&] {
    for (const auto& t : b.tabs)
      if (!(t.loaded || !after_navigation) || !t.pending.empty()) return false;
    return true;
  };
  // Quiet is when nothing is pending and two frames drawn since ask for nothing more. A page's
  // events come in order with the answers to what is evaluated in it, so all it reported before
  // the frames is in by the answer.
  while (absorb_until(quiet, deadline)) {
    size_t before = asked();
    std::vector<std::tuple<std::string, json, std::string>> frames;
    for (const auto& t : b.tabs) frames.emplace_back("Runtime.evaluate", json{{"expression", kTwoFrames}, {"awaitPromise", true}}, t.session);
    try {
      b.call_each(frames);
    } catch (const std::exception&) {
      break;  // a page is gone or never draws: nothing more to wait for
    }
    // The condition is true at once, so this takes in the events that call_each() queued during
    // the frames and reads nothing more.
    absorb_until([] { return true; }, deadline);
    // A request that began and ended during the frames leaves nothing pending; comparing the
    // counts reveals it and causes another round.
    if (asked() == before && quiet()) break;
  }
  if (!after_navigation) return;
  for (auto& t : b.tabs) {
    // Reached when the deadline passed or a tab stopped answering: the unfinished state becomes
    // findings in the report instead of an exception.
    if (!t.loaded) t.load.console_errors.push_back("the page did not finish loading");
    for (const auto& [id, u] : t.pending) t.load.failed_requests.push_back(u + ": still pending");
  }
}

// Lets the effects of earlier evals finish before handing out the record. The reference is to the
// tab's own Load, which the next open_each() destroys; an unknown tab number throws
// std::out_of_range.
Load& Browser::current(size_t tab) {
  settle(false);
  return impl_->tabs.at(tab).load;
}

namespace {

// An exception in the page becomes one here, with the page's message. A result without a value,
// such as undefined, becomes JSON null.
json value_of(const json& r) {
  if (r.contains("exceptionDetails")) {
    const json& d = r["exceptionDetails"];
    std::string text = d.value("text", "exception");
    if (d.contains("exception")) text += " " + remote_text(d["exception"]);
    throw std::runtime_error(text);
  }
  return r["result"].value("value", json());
}

}  // namespace

// A promise is awaited and its outcome returned. The value crosses as JSON, so expressions should
// produce plain data rather than page objects.
json Browser::eval(const std::string& expression, size_t tab) {
  return value_of(impl_->call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                              impl_->tabs.at(tab).session));
}

std::vector<json> Browser::eval_each(const std::string& expression) {
  std::vector<std::tuple<std::string, json, std::string>> evals;
  for (const auto& t : impl_->tabs)
    evals.emplace_back("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                       t.session);
  std::vector<json> values;
  // Values are in tab order. The first tab whose script threw ends the loop with an exception, and
  // the other values are lost.
  for (const auto& r : impl_->call_each(evals)) values.push_back(value_of(r));
  return values;
}

void Browser::screenshot(const std::string& png_path, int width) {
  const std::string& in = impl_->tabs.at(0).session;
  json metrics = impl_->call("Page.getLayoutMetrics", json::object(), in);
  double height = metrics["cssContentSize"].value("height", 800.0);
  // Makes the viewport as tall as the content, up to 8000 pixels. The setting is not undone, so
  // later evals in the first tab see this size too.
  impl_->call("Emulation.setDeviceMetricsOverride",
              {{"width", width}, {"height", int(std::min(height, 8000.0))}, {"deviceScaleFactor", 1}, {"mobile", false}}, in);
  json shot = impl_->call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}}, in);
  std::string b64 = shot.value("data", "");
  std::string bytes;
  // Base64 carries 6 bits per character, and bits is the count collected beyond a full byte. For
  // "TWFu", T (19) gives bits -2, W (22) gives 4 and val 1238, and 1238 >> 4 is 77, the letter M.
  // Older bits run off the top of val and are masked out.
  int val = 0, bits = -8;
  for (unsigned char c : b64) {
    int d = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62 : c == '/' ? 63 : -1;
    // Skips the = padding and anything else outside the alphabet.
    if (d < 0) continue;
    val = (val << 6) | d;
    bits += 6;
    if (bits >= 0) {
      bytes.push_back(char((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  FILE* f = std::fopen(png_path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + png_path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct StaticServer::Impl {
  struct File {
    std::string type, body;
    // Set once the browser has been allowed to cache the file; from then on put() refuses
    // different content for this path.
    bool served = false;
  };
  int listener = -1;
  int wake[2] = {-1, -1};  // closed on stop: wakes every thread waiting on a socket
  uint16_t port = 0;
  std::thread thread;
  std::vector<std::thread> workers;
  // Guards files and requests, which connection threads and the test both use. The workers list is
  // not covered: the accepting thread alone adds to it, and the destructor joins that thread
  // before reading it.
  mutable std::mutex mu;
  std::map<std::string, File> files;
  // Targets as received, with the slash and the query and before decoding, including those
  // answered 404.
  std::vector<std::string> requests;

  // Waits until the socket has something to read (true) or the server stops (false).
  bool readable(int fd) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (true) {
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // The wake pipe is never written to, so any event on it is its other end closing. A stop is
      // preferred even when the socket has data as well.
      return r > 0 && p[1].revents == 0;
    }
  }

  // Reads more of the connection into `buf`; false at its end or when the server stops.
  bool more(int fd, std::string& buf) const {
    char chunk[8192];
    if (!readable(fd)) return false;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
    return true;
  }

  // Answers the requests of one connection, kept open between them as the browser wants.
  void serve(int fd) {
    // Outlives a single request, as one read can bring the end of one request together with the
    // start of the next.
    std::string buf;
    while (true) {
      size_t head_end;
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (buf.size() > 65536 || !more(fd, buf)) return (void)::close(fd);
      std::string lower = buf.substr(0, head_end);
      for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      // The whole body is read too: the next request starts after it.
      size_t want = 0;
      // The searched text is 17 characters long, counting its leading line break, so the number
      // starts right after it; stoul skips the space. Without the header there is no body to wait
      // for.
      if (size_t cl = lower.find("\r\ncontent-length:"); cl != std::string::npos) want = std::stoul(lower.substr(cl + 17));
      while (buf.size() - head_end - 4 < want)
        if (!more(fd, buf)) return (void)::close(fd);
      std::string line = buf.substr(0, buf.find("\r\n"));
      // HTTP/1.0 clients do not expect a connection to stay open unless they ask for it.
      bool close_after = lower.find("\r\nconnection: close") != std::string::npos || line.ends_with("HTTP/1.0");
      buf.erase(0, head_end + 4 + want);
      std::string all = answer(line);
      // The first empty line in the answer ends its headers, so the extra header lands among them
      // whatever the body contains.
      if (close_after) all.insert(all.find("\r\n\r\n"), "\r\nConnection: close");
      size_t at = 0;
      while (at < all.size()) {
        ssize_t n = ::send(fd, all.data() + at, all.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return (void)::close(fd);
        at += size_t(n);
      }
      if (close_after) return (void)::close(fd);
    }
  }

  std::string answer(const std::string& line) {
    // For "GET /a.css?v=2 HTTP/1.1" the first and last spaces enclose the target "/a.css?v=2", and
    // the path becomes "a.css". A line without two spaces is treated as a request for "/".
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    std::string method = sp1 == std::string::npos ? "" : line.substr(0, sp1);
    std::string target = sp1 == std::string::npos || sp2 <= sp1 ? "/" : line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string path = target.substr(0, target.find('?'));
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    // Percent-decode so a route is found as it was stored.
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
      // "my%20page" becomes "my page". A percent sign with fewer than two characters after it is
      // copied unchanged.
      if (path[i] == '%' && i + 2 < path.size()) {
        decoded += char(std::stoi(path.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += path[i];
      }
    }
    std::string status = "404 Not Found", type = "text/plain", body = "not found", cache = "no-store";
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(target);
      auto it = files.find(decoded);
      if (method == "GET" && it != files.end()) {
        status = "200 OK";
        type = it->second.type;
        body = it->second.body;
        // HTML keeps "no-store", so a test can replace a page and load it again under the same
        // address.
        if (!type.starts_with("text/html")) {
          // What a page loads is kept by the browser, as the same files are loaded by many pages:
          // put() refuses to change one once served.
          cache = "max-age=3600";
          it->second.served = true;
        }
      } else if (method == "POST") {
        // A form answer: accepted.
        status = "200 OK";
        type = "application/json";
        body = "{}";
      }
    }
    // The length is stated for errors too. It tells the browser where the answer ends on a
    // connection that stays open, and absorb() relies on it to see a body complete.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: " + cache + "\r\n\r\n" + body;
  }
};

namespace {

std::string type_of(const std::string& path) {
  // Only the last path segment counts: "v1.2/page" has no extension in "page" and is served as
  // HTML, as is a path that ends in a slash.
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext.empty() || ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return "application/octet-stream";
}

}  // namespace

StaticServer::StaticServer() : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one, so servers can run side by side; getsockname reads
  // back which it was.
  addr.sin_port = 0;
  if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listener, 64) != 0 || ::pipe2(s.wake, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t len = sizeof addr;
  ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);
  // Started last, when the listener and the wake pipe are ready. The thread refers to the Impl on
  // the heap, which the destructor keeps until the thread is joined.
  s.thread = std::thread([&s] {
    while (s.readable(s.listener)) {
      int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // One thread per connection: the browser may open a connection long before using it.
      s.workers.emplace_back([&s, fd] { s.serve(fd); });
    }
  });
}

StaticServer::~StaticServer() {
  ::close(impl_->wake[1]);
  // Closing the write end has just woken all the threads. The accepting one is joined first, after
  // which no worker can be added, then the workers; the descriptors they poll are closed when none
  // is left.
  impl_->thread.join();
  for (auto& w : impl_->workers) w.join();
  ::close(impl_->wake[0]);
  ::close(impl_->listener);
}

// The path is the key that answer() looks up: without a leading slash or query, and with plain
// characters in place of percent codes.
void StaticServer::put(const std::string& path, std::string body, std::optional<std::string> content_type) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::string type = content_type ? *content_type : type_of(path);
  auto it = impl_->files.find(path);
  // Storing the same content and type again is allowed. A different one would go unnoticed by a
  // browser still using its cached copy, so it throws.
  if (it != impl_->files.end() && it->second.served && (it->second.body != body || it->second.type != type))
    throw std::logic_error("the browser keeps " + path + " as it was served: put the new one under another path");
  // Carried over, or storing the same file twice would forget that the browser holds a copy.
  bool served = it != impl_->files.end() && it->second.served;
  impl_->files[path] = {std::move(type), std::move(body), served};
}

std::string StaticServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> StaticServer::requests() const {
  // Returns a copy made under the lock, as connection threads may be adding to the list meanwhile.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

}  // namespace norv::testing::browser

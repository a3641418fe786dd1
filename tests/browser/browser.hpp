// A headless browser for tests: loads pages in Chromium (driven over its debugging pipe), and
// reports what went wrong while they loaded (console errors, uncaught exceptions, failed or
// refused requests); it can evaluate script in the loaded page. Also a small HTTP server on
// 127.0.0.1 that serves files from memory, for sites that are not behind the stand-in service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace norv::testing::browser {

// The Chromium binary: NORV_CHROMIUM when set, else the first of the usual names on this
// system; none when the browser is not installed.
std::optional<std::string> find_chromium();

struct Load {
  std::string url;
  std::vector<std::string> console_errors;  // console.error, uncaught exceptions, error log entries
  std::vector<std::string> failed_requests;  // "<url>: <reason or status>"
  std::vector<std::string> requested;        // every URL the page asked for, in order
  std::vector<std::string> dialogs;          // "<type>: <message>" of each alert, confirm or prompt (dismissed)
  bool clean() const { return console_errors.empty() && failed_requests.empty() && dialogs.empty(); }
  std::string report() const;
};

class Browser {
 public:
  // Starts the browser; `extra_flags` go on its command line (for example a pinned test
  // certificate). Throws std::runtime_error when it cannot start.
  explicit Browser(const std::string& binary, std::vector<std::string> extra_flags = {});
  ~Browser();
  Browser(const Browser&) = delete;

  // Opens the page in a fresh tab and waits until it is quiet: loaded (its frames too), nothing
  // pending, and nothing more asked for while it draws two frames after that.
  // `init_script`, when given, runs in every document of the tab (frames too) before its own.
  Load open(const std::string& url, const std::string& init_script = {});
  // Opens each page in a tab of its own, all at once, so that they load side by side (a tab has
  // a process of its own), and waits until every one is quiet. Tabs are numbered in this order.
  std::vector<Load> open_each(const std::vector<std::string>& urls, const std::string& init_script = {});
  // Evaluates script in an open page (promises awaited); gives its value as JSON. Throws with
  // the exception text when the script throws.
  nlohmann::json eval(const std::string& expression, size_t tab = 0);
  // The same in every open page at once, in their order.
  std::vector<nlohmann::json> eval_each(const std::string& expression);
  // Writes a PNG of the open page at the given viewport width, its full height.
  void screenshot(const std::string& png_path, int width = 1280);
  // What has been reported since the page was opened, once the page is quiet again (script
  // run after loading may cause more). What a timer does later is not waited for.
  Load& current(size_t tab = 0);

  struct Impl;

 private:
  void absorb(const nlohmann::json& event);
  // Takes in the events read so far and then those that come, until `done` holds (true) or the
  // deadline passes (false).
  bool absorb_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  void settle(bool after_navigation);
  std::unique_ptr<Impl> impl_;
};

// Serves GET requests for the paths it holds (exact match, query ignored), 404 otherwise, on
// connections kept open between requests. Pages are never kept by the browser; everything else
// is, for the browser's life.
class StaticServer {
 public:
  StaticServer();
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;

  // path: below the root, without the leading "/"; the content type from the extension (none
  // means a page). Throws std::logic_error when it would change a file (not a page) the browser
  // has already been served, as the browser would go on using the old one.
  void put(const std::string& path, std::string body, std::optional<std::string> content_type = std::nullopt);
  std::string origin() const;  // http://127.0.0.1:<port>
  std::vector<std::string> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace norv::testing::browser

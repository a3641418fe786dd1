// File-system change events of a folder tree, as the watcher takes them from the platform.
// Linux stands in with inotify: a watch per folder, renames paired by their cookie, and the
// close of a written file as its own event; a macOS event stream can slot in behind `Source`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norv::platform::events {

enum class Kind { Any, Access, Create, Modify, Remove, Other };

struct Event {
  Kind kind = Kind::Any;
  bool close_write = false;  // Access: the file was closed after being written
  bool rename = false;       // Modify: `paths` holds the old and then the new path
  std::vector<std::string> paths;  // absolute

  bool operator==(const Event&) const = default;
};

// Where a source delivers; called on the source's own delivery thread.
struct Handler {
  std::function<void(Event)> event;
  std::function<void(std::string)> error;  // the source lost or could not watch something
};

class Source {
 public:
  virtual ~Source() = default;
  // Starts watching `root` and every folder below it; returns once the whole tree is watched.
  // Called once per source.
  // Throws Error (Io) when the root cannot be watched.
  virtual void watch(const std::string& root) = 0;
};

using SourceFactory = std::function<std::unique_ptr<Source>(Handler)>;

// The inotify source. Throws Error (Io) when inotify cannot be set up. Destroying it stops
// its delivery thread; no handler call runs after the destructor returns.
std::unique_ptr<Source> make_inotify(Handler handler);

// Names the calling thread as tools such as ps and debuggers show it (at most 15 bytes).
void name_this_thread(const char* name);

}  // namespace norv::platform::events

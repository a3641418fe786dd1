// File-system change events of a folder tree through inotify.
#include "core/platform/events.hpp"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/error.hpp"

namespace norv::platform::events {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;
// How long the first half of a rename waits for its second half before it counts as a move
// out of the tree. The kernel queues both halves together, so this only delays true move-outs.
constexpr int kPairWaitMs = 20;
// How long the thread rests after a read before it looks again. The kernel folds an event into
// the last one queued when both are the same and that one is still unread, and wakes no reader
// for it: a commit of the index writes its journal in dozens of writes, each the same event, and
// without the rest this thread would wake for every one of them, at a cost to the writer as well.
// Far below the debounce that follows, so nothing is seen later than it would be anyway.
constexpr int kRestMs = 10;

Error add_watch_error(const std::string& path, int err) {
  if (err == ENOSPC) return Error::io(path, "inotify watch limit reached (fs.inotify.max_user_watches)");
  return Error::io_errno(path, err);
}

class Inotify final : public Source {
 public:
  explicit Inotify(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw Error::io_errno("inotify", errno);
    stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_fd_ < 0) {
      int err = errno;
      ::close(fd_);
      throw Error::io_errno("eventfd", err);
    }
  }

  ~Inotify() override {
    if (thread_.joinable()) {
      uint64_t one = 1;
      (void)!::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    ::close(stop_fd_);
    ::close(fd_);
  }

  void watch(const std::string& root) override {
    int wd = ::inotify_add_watch(fd_, root.c_str(), kMask);
    if (wd < 0) throw add_watch_error(root, errno);
    wd_path_[wd] = root;
    // A folder that vanished or cannot be read meanwhile is left out, as a walk of the vault
    // would. When the kernel refuses more watches the ones made are kept and the error is told:
    // the caller re-reads what goes unwatched.
    std::optional<Error> fatal;
    add_subfolders(root, /*emit=*/false, &fatal);
    if (fatal) error(fatal->message());
    thread_ = std::thread([this] { loop(); });
  }

 private:
  struct PendingFrom {
    uint32_t cookie;
    std::string path;
    bool is_dir;
  };

  void emit(Kind kind, std::vector<std::string> paths, bool close_write = false, bool rename = false) {
    Event e;
    e.kind = kind;
    e.close_write = close_write;
    e.rename = rename;
    e.paths = std::move(paths);
    if (handler_.event) handler_.event(std::move(e));
  }
  void error(std::string text) {
    if (handler_.error) handler_.error(std::move(text));
  }

  // Watches `dir` (already created) and everything below it. With `emit`, what the folder
  // already holds is reported as created: it may have been made before the watch was set.
  bool add_tree(const std::string& dir, bool emit_contents, std::optional<Error>* fatal) {
    int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask | IN_DONT_FOLLOW);
    if (wd < 0) {
      int err = errno;
      // Out of watches is the one failure that leaves part of the tree unseen for good.
      if (err == ENOSPC || err == ENOMEM) *fatal = add_watch_error(dir, err);
      return false;
    }
    {
      std::lock_guard lock(mu_);
      wd_path_[wd] = dir;
    }
    add_subfolders(dir, emit_contents, fatal);
    return true;
  }

  void add_subfolders(const std::string& dir, bool emit_contents, std::optional<Error>* fatal) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> subdirs;
    while (struct dirent* ent = ::readdir(d)) {
      std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + std::string(name);
      bool is_dir = ent->d_type == DT_DIR;
      if (ent->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (emit_contents) emit(Kind::Create, {path});
      if (is_dir) subdirs.push_back(std::move(path));
    }
    ::closedir(d);
    for (auto& sub : subdirs) {
      if (*fatal) return;
      add_tree(sub, emit_contents, fatal);
    }
  }

  void add_new_folder(const std::string& dir) {
    std::optional<Error> fatal;
    add_tree(dir, /*emit=*/true, &fatal);
    if (fatal) error(fatal->message());
  }

  static bool under(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
  }

  // A folder moved inside the tree keeps its watches; only their paths change.
  void rename_folder(const std::string& from, const std::string& to) {
    std::lock_guard lock(mu_);
    for (auto& [wd, path] : wd_path_) {
      if (path == from) path = to;
      else if (under(path, from)) path = to + path.substr(from.size());
    }
  }

  // A folder moved out of the tree: its watches would report paths that are no longer ours.
  void drop_folder(const std::string& dir) {
    std::vector<int> gone;
    {
      std::lock_guard lock(mu_);
      for (auto it = wd_path_.begin(); it != wd_path_.end();) {
        if (it->second == dir || under(it->second, dir)) {
          gone.push_back(it->first);
          it = wd_path_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (int wd : gone) ::inotify_rm_watch(fd_, wd);
  }

  void flush_pending() {
    if (!pending_) return;
    PendingFrom p = std::move(*pending_);
    pending_.reset();
    if (p.is_dir) drop_folder(p.path);
    emit(Kind::Remove, {p.path});
  }

  std::optional<std::string> path_of(int wd) {
    std::lock_guard lock(mu_);
    auto it = wd_path_.find(wd);
    if (it == wd_path_.end()) return std::nullopt;
    return it->second;
  }

  void handle(const struct inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      flush_pending();
      error("the event queue overflowed; changes were lost");
      return;
    }
    if (ev.mask & IN_IGNORED) {
      std::lock_guard lock(mu_);
      wd_path_.erase(ev.wd);
      return;
    }
    auto dir = path_of(ev.wd);
    if (!dir) return;
    if (ev.len == 0) return;  // events on a watched folder itself come to its parent as well
    std::string path = *dir + "/" + std::string(ev.name);
    bool is_dir = ev.mask & IN_ISDIR;

    if (pending_ && !((ev.mask & IN_MOVED_TO) && ev.cookie == pending_->cookie)) flush_pending();

    if (ev.mask & IN_CREATE) {
      emit(Kind::Create, {path});
      if (is_dir) add_new_folder(path);
    } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
      emit(Kind::Modify, {path});
    } else if (ev.mask & IN_CLOSE_WRITE) {
      emit(Kind::Access, {path}, /*close_write=*/true);
    } else if (ev.mask & IN_DELETE) {
      emit(Kind::Remove, {path});
    } else if (ev.mask & IN_MOVED_FROM) {
      pending_ = PendingFrom{ev.cookie, path, is_dir};
    } else if (ev.mask & IN_MOVED_TO) {
      if (pending_) {
        std::string from = std::move(pending_->path);
        pending_.reset();
        if (is_dir) rename_folder(from, path);
        emit(Kind::Modify, {from, path}, false, /*rename=*/true);
      } else {
        emit(Kind::Create, {path});
        if (is_dir) add_new_folder(path);
      }
    }
  }

  void loop() {
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
      struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      int n = ::poll(fds, 2, pending_ ? kPairWaitMs : -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        error(Error::io_errno("inotify", errno).message());
        return;
      }
      if (fds[1].revents) return;
      if (n == 0) {
        flush_pending();
        continue;
      }
      ssize_t len = ::read(fd_, buf, sizeof buf);
      if (len < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        error(Error::io_errno("inotify", errno).message());
        return;
      }
      for (ssize_t off = 0; off < len;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
        handle(*ev);
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      }
      // A read that nearly filled the buffer means a flood of distinct events: read on at once,
      // so that the kernel's queue does not overflow.
      if (size_t(len) + kFloodMargin >= sizeof buf) continue;
      struct pollfd stop = {stop_fd_, POLLIN, 0};
      if (::poll(&stop, 1, kRestMs) > 0) return;
    }
  }

  static constexpr size_t kFloodMargin = 4 * 1024;

  Handler handler_;
  int fd_ = -1;
  int stop_fd_ = -1;
  std::mutex mu_;  // wd_path_, shared between the start walk and the delivery thread
  std::unordered_map<int, std::string> wd_path_;
  std::optional<PendingFrom> pending_;  // delivery thread only
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Source> make_inotify(Handler handler) { return std::make_unique<Inotify>(std::move(handler)); }

void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace norv::platform::events

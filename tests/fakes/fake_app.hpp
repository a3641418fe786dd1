// A stand-in for the desktop app: a Unix-socket server inside a test's temporary folder that
// serves one connection with a scripted reply, records the request line, and stops by itself.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace norv::fakes {

struct Script {
  enum class Kind { Reply, CloseWithoutReply, Silence };
  Kind kind = Kind::Reply;
  std::string bytes;  // the reply as sent, line break included
};

inline Script reply(std::string line) { return {Script::Kind::Reply, std::move(line) + "\n"}; }

class FakeApp {
 public:
  FakeApp(std::string socket_path, Script script);
  ~FakeApp();
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  // The request line received (empty when none came); waits for the connection to finish.
  std::string request();

  // Leaves a socket file with no listener behind, as a crashed app does.
  static void make_stale_socket(const std::string& path);

 private:
  void serve();
  std::string path_;
  Script script_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string request_;
  std::thread thread_;
};

}  // namespace norv::fakes

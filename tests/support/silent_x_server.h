// An X server that is not there in all but name: it takes connections on an X display's socket
// and never answers one, as a stale forwarding of ssh -X or a hung server does. A client that
// waits for the server's answer waits for as long as the server lives. Linux only (it listens on
// the abstract socket an X client tries first).
//
// Thread-safety: one per test; its own thread takes the connections.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_SILENT_X_SERVER_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_SILENT_X_SERVER_H_

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace flash_migration::testing {

class SilentXServer {
 public:
  // Listens on a display number no other server uses; throws std::runtime_error when it cannot.
  SilentXServer();
  // Closes every connection it took.
  ~SilentXServer();
  SilentXServer(const SilentXServer&) = delete;
  SilentXServer& operator=(const SilentXServer&) = delete;

  // Such as ":1999".
  const std::string& name() const { return name_; }
  // How many connections it has taken so far.
  int connections() const { return connections_.load(); }

 private:
  void serve();

  std::string name_;
  int listening_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> connections_ = 0;
  std::vector<int> taken_;  // touched by the serving thread alone, and by the destructor after it
  std::thread thread_;
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_SILENT_X_SERVER_H_

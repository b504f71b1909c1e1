#include "folder_users.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "posix_whole_file.h"

namespace flash_migration {
namespace {

// What one look at /proc found.
enum class Seen { kNo, kYes, kCannotTell };

bool inside(std::string_view path, const std::string& dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

// Whether the link `path` (a process's exe, cwd or one of its descriptors) points into `dir`. A
// process that is gone or has no such link (a kernel thread, an exe of a process that is ending)
// points nowhere.
Seen link_inside(const std::string& path, const std::string& dir) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n < 0) return errno == ENOENT || errno == ESRCH ? Seen::kNo : Seen::kCannotTell;
  return inside(std::string_view(target, static_cast<std::size_t>(n)), dir) ? Seen::kYes
                                                                            : Seen::kNo;
}

// Whether the process `pid` runs from `dir`: its executable, its working folder, a descriptor or a
// mapping.
Seen process_uses(const std::string& pid, const std::string& dir) {
  const std::string proc = "/proc/" + pid;
  std::string stat;
  int err = 0;
  if (!read_whole_file(proc + "/stat", stat, err))
    return err == ENOENT ? Seen::kNo : Seen::kCannotTell;
  // "pid (name) S ...": the state follows the name, which may hold anything but ends at the last
  // ')'.
  const std::size_t name_end = stat.rfind(')');
  if (name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'Z') {
    return Seen::kNo;
  }
  for (const char* link : {"/exe", "/cwd"}) {
    if (const Seen seen = link_inside(proc + link, dir); seen != Seen::kNo) return seen;
  }
  DIR* fds = ::opendir((proc + "/fd").c_str());
  if (fds == nullptr) return errno == ENOENT ? Seen::kNo : Seen::kCannotTell;
  Seen seen = Seen::kNo;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    seen = link_inside(proc + "/fd/" + entry->d_name, dir);
    if (seen != Seen::kNo) break;
  }
  ::closedir(fds);
  if (seen != Seen::kNo) return seen;
  // A library mapped from the folder counts, though no descriptor may be left open on it.
  std::string maps;
  if (!read_whole_file(proc + "/maps", maps, err))
    return err == ENOENT ? Seen::kNo : Seen::kCannotTell;
  for (std::size_t at = 0; at < maps.size();) {
    std::size_t end = maps.find('\n', at);
    if (end == std::string::npos) end = maps.size();
    const std::string_view line(maps.data() + at, end - at);
    const std::size_t path = line.find('/');
    if (path != std::string_view::npos && inside(line.substr(path), dir)) return Seen::kYes;
    at = end + 1;
  }
  return Seen::kNo;
}

// The children of `pid`, of every one of its threads; false when they cannot be listed.
bool children_of(const std::string& pid, std::vector<std::string>& out) {
  DIR* tasks = ::opendir(("/proc/" + pid + "/task").c_str());
  if (tasks == nullptr) return errno == ENOENT;
  bool listed = true;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::string children;
    int err = 0;
    if (!read_whole_file("/proc/" + pid + "/task/" + task->d_name + "/children", children, err)) {
      if (err != ENOENT) listed = false;
      continue;
    }
    std::string number;
    for (char c : children + " ") {
      if (c >= '0' && c <= '9') {
        number += c;
      } else if (!number.empty()) {
        out.push_back(number);
        number.clear();
      }
    }
  }
  ::closedir(tasks);
  return listed;
}

}  // namespace

bool descendant_uses_folder(pid_t ancestor, const std::string& dir) {
  std::vector<std::string> pending;
  if (!children_of(std::to_string(ancestor), pending)) return true;
  while (!pending.empty()) {
    const std::string pid = pending.back();
    pending.pop_back();
    if (process_uses(pid, dir) != Seen::kNo) return true;
    if (!children_of(pid, pending)) return true;
  }
  return false;
}

}  // namespace flash_migration

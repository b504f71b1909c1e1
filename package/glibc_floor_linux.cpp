// What lets a launcher built here start on glibc 2.17 and every later one: the link renames each
// C library symbol below that would bind to a version newer than 2.17 (the build's glibc, and the
// static libstdc++ and libgcc, ask for arc4random from 2.36, _dl_find_object from 2.35, the
// pthread and dl calls that moved into libc in 2.34, stat from 2.33, ...) to its __wrap_ name
// (-Wl,--wrap, by flash_migration_link_glibc_floor in package/CMakeLists.txt), and here each one
// is answered with a symbol that glibc 2.17 already has: the same call at its first version, or a
// few lines over older calls where no older version exists. The launcher then needs libc.so.6,
// libdl.so.2 and libpthread.so.0 at GLIBC_2.17 at most; on glibc 2.34 and later the last two are
// empty and their calls are found in libc.so.6 under the same old versions. A symbol that a later
// change pulls in at a newer version fails the launcher's link-floor test, which names it.
//
// Linked into each launcher and into its own test (flash_migration_link_glibc_floor), never into
// a library: the programs keep the build's glibc. That link renames exactly the symbols answered
// here, read from this file: each definition of a __wrap_ name that starts its line.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The first x86-64 version of glibc's symbols, which every later glibc keeps.
#define FM_FIRST_VERSION "GLIBC_2.2.5"

// Makes `local` a reference to `symbol` at `version`, or at its first version.
#define FM_BIND(local, symbol, version) __asm__(".symver " #local ", " #symbol "@" version)
#define FM_BIND_FIRST(local, symbol) FM_BIND(local, symbol, FM_FIRST_VERSION)

extern "C" {

// ---- Calls that 2.17 has at their first version (in libpthread.so.0 or libdl.so.2 there) ----

int fm_first_pthread_once(pthread_once_t* once, void (*init)());
FM_BIND_FIRST(fm_first_pthread_once, pthread_once);
int __wrap_pthread_once(pthread_once_t* once, void (*init)()) {
  return fm_first_pthread_once(once, init);
}

int fm_first_pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
FM_BIND_FIRST(fm_first_pthread_key_create, __pthread_key_create);
int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  return fm_first_pthread_key_create(key, destructor);
}

int fm_first_pthread_sigmask(int how, const sigset_t* set, sigset_t* old);
FM_BIND_FIRST(fm_first_pthread_sigmask, pthread_sigmask);
int __wrap_pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  return fm_first_pthread_sigmask(how, set, old);
}

void* fm_first_dlopen(const char* file, int mode);
FM_BIND_FIRST(fm_first_dlopen, dlopen);
void* __wrap_dlopen(const char* file, int mode) { return fm_first_dlopen(file, mode); }

void* fm_first_dlsym(void* handle, const char* name);
FM_BIND_FIRST(fm_first_dlsym, dlsym);
void* __wrap_dlsym(void* handle, const char* name) { return fm_first_dlsym(handle, name); }

int fm_first_dlclose(void* handle);
FM_BIND_FIRST(fm_first_dlclose, dlclose);
int __wrap_dlclose(void* handle) { return fm_first_dlclose(handle); }

int fm_first_dlinfo(void* handle, int request, void* out);
FM_BIND(fm_first_dlinfo, dlinfo, "GLIBC_2.3.3");  // its first version
int __wrap_dlinfo(void* handle, int request, void* out) {
  return fm_first_dlinfo(handle, request, out);
}

char* fm_first_dlerror();
FM_BIND_FIRST(fm_first_dlerror, dlerror);
char* __wrap_dlerror() { return fm_first_dlerror(); }

int fm_first_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                            void* arg);
FM_BIND_FIRST(fm_first_pthread_create, pthread_create);
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                          void* arg) {
  return fm_first_pthread_create(thread, attr, start, arg);
}

int fm_first_pthread_join(pthread_t thread, void** result);
FM_BIND_FIRST(fm_first_pthread_join, pthread_join);
int __wrap_pthread_join(pthread_t thread, void** result) {
  return fm_first_pthread_join(thread, result);
}

int fm_first_pthread_detach(pthread_t thread);
FM_BIND_FIRST(fm_first_pthread_detach, pthread_detach);
int __wrap_pthread_detach(pthread_t thread) { return fm_first_pthread_detach(thread); }

int fm_first_pthread_attr_init(pthread_attr_t* attr);
FM_BIND_FIRST(fm_first_pthread_attr_init, pthread_attr_init);
int __wrap_pthread_attr_init(pthread_attr_t* attr) { return fm_first_pthread_attr_init(attr); }

int fm_first_pthread_attr_destroy(pthread_attr_t* attr);
FM_BIND_FIRST(fm_first_pthread_attr_destroy, pthread_attr_destroy);
int __wrap_pthread_attr_destroy(pthread_attr_t* attr) {
  return fm_first_pthread_attr_destroy(attr);
}

int fm_first_pthread_attr_setstacksize(pthread_attr_t* attr, size_t size);
FM_BIND_FIRST(fm_first_pthread_attr_setstacksize, pthread_attr_setstacksize);
int __wrap_pthread_attr_setstacksize(pthread_attr_t* attr, size_t size) {
  return fm_first_pthread_attr_setstacksize(attr, size);
}

int fm_first_pthread_key_create_public(pthread_key_t* key, void (*destructor)(void*));
FM_BIND_FIRST(fm_first_pthread_key_create_public, pthread_key_create);
int __wrap_pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  return fm_first_pthread_key_create_public(key, destructor);
}

int fm_first_pthread_key_delete(pthread_key_t key);
FM_BIND_FIRST(fm_first_pthread_key_delete, pthread_key_delete);
int __wrap_pthread_key_delete(pthread_key_t key) { return fm_first_pthread_key_delete(key); }

void* fm_first_pthread_getspecific(pthread_key_t key);
FM_BIND_FIRST(fm_first_pthread_getspecific, pthread_getspecific);
void* __wrap_pthread_getspecific(pthread_key_t key) { return fm_first_pthread_getspecific(key); }

int fm_first_pthread_setspecific(pthread_key_t key, const void* value);
FM_BIND_FIRST(fm_first_pthread_setspecific, pthread_setspecific);
int __wrap_pthread_setspecific(pthread_key_t key, const void* value) {
  return fm_first_pthread_setspecific(key, value);
}

// ---- stat and its kin: before 2.33 only the versioned __xstat family existed ----

// The struct stat layout of x86-64 Linux, the only one __xstat knows there.
constexpr int kStatVersion = 1;

int fm_first_xstat(int version, const char* path, struct stat* out);
FM_BIND_FIRST(fm_first_xstat, __xstat);
int fm_first_lxstat(int version, const char* path, struct stat* out);
FM_BIND_FIRST(fm_first_lxstat, __lxstat);
int fm_first_fxstat(int version, int fd, struct stat* out);
FM_BIND_FIRST(fm_first_fxstat, __fxstat);
int fm_first_fxstatat(int version, int dir, const char* path, struct stat* out, int flags);
FM_BIND(fm_first_fxstatat, __fxstatat, "GLIBC_2.4");  // the first with *at calls

// On x86-64 struct stat64 is struct stat, and each 64 name the same call.
int __wrap_stat(const char* path, struct stat* out) {
  return fm_first_xstat(kStatVersion, path, out);
}
int __wrap_stat64(const char* path, struct stat* out) {
  return fm_first_xstat(kStatVersion, path, out);
}
int __wrap_lstat(const char* path, struct stat* out) {
  return fm_first_lxstat(kStatVersion, path, out);
}
int __wrap_lstat64(const char* path, struct stat* out) {
  return fm_first_lxstat(kStatVersion, path, out);
}
int __wrap_fstat(int fd, struct stat* out) { return fm_first_fxstat(kStatVersion, fd, out); }
int __wrap_fstat64(int fd, struct stat* out) { return fm_first_fxstat(kStatVersion, fd, out); }
int __wrap_fstatat(int dir, const char* path, struct stat* out, int flags) {
  return fm_first_fxstatat(kStatVersion, dir, path, out, flags);
}
int __wrap_fstatat64(int dir, const char* path, struct stat* out, int flags) {
  return fm_first_fxstatat(kStatVersion, dir, path, out, flags);
}

// ---- Randomness: getentropy came in 2.25, arc4random in 2.36 ----

// Fills `buffer` from the kernel: getrandom, or /dev/urandom on a kernel older than 3.17 (which
// glibc 2.17's systems still run). False when neither gives the bytes.
static bool fill_random(void* buffer, size_t length) {
  unsigned char* at = static_cast<unsigned char*>(buffer);
  size_t left = length;
  while (left > 0) {
    long got = syscall(SYS_getrandom, at, left, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    at += got;
    left -= static_cast<size_t>(got);
  }
  if (left == 0) return true;
  if (errno != ENOSYS) return false;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (left > 0) {
    ssize_t got = read(fd, at, left);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += got;
    left -= static_cast<size_t>(got);
  }
  close(fd);
  return left == 0;
}

// getentropy's own contract: at most 256 bytes, and EIO when it cannot deliver.
int __wrap_getentropy(void* buffer, size_t length) {
  if (length > 256 || !fill_random(buffer, length)) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// arc4random cannot fail; without randomness from the kernel nothing safe is left to do.
uint32_t __wrap_arc4random() {
  uint32_t value = 0;
  if (!fill_random(&value, sizeof value)) abort();
  return value;
}

// ---- The unwinder's lookup of an address: _dl_find_object came in 2.35 ----

namespace {
struct ObjectSearch {
  uintptr_t pc;
  struct dl_find_object* out;
  bool found;
};
}  // namespace

static int find_object_at(struct dl_phdr_info* info, size_t, void* data) {
  ObjectSearch* search = static_cast<ObjectSearch*>(data);
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  bool holds_pc = false;
  void* eh_frame = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const uintptr_t from = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      const uintptr_t to = from + segment.p_memsz;
      if (from < start) start = from;
      if (to > end) end = to;
      if (search->pc >= from && search->pc < to) holds_pc = true;
    } else if (segment.p_type == PT_GNU_EH_FRAME) {
      eh_frame = reinterpret_cast<void*>(from);
    }
  }
  if (!holds_pc) return 0;
  *search->out = {};
  search->out->dlfo_map_start = reinterpret_cast<void*>(start);
  search->out->dlfo_map_end = reinterpret_cast<void*>(end);
  search->out->dlfo_eh_frame = eh_frame;
  search->found = true;
  return 1;
}

// As glibc's: 0 with the object that holds `pc`, -1 when no loaded object does. The unwinder reads
// only the object's bounds and its PT_GNU_EH_FRAME.
int __wrap__dl_find_object(void* pc, struct dl_find_object* out) {
  ObjectSearch search{reinterpret_cast<uintptr_t>(pc), out, false};
  dl_iterate_phdr(find_object_at, &search);
  return search.found ? 0 : -1;
}

// ---- Whether the process has one thread: 2.32 made it a variable the C++ runtime reads ----

// Never "one thread": the C++ runtime then always takes its atomic paths, which are right in
// every process.
char __wrap___libc_single_threaded = 0;

// ---- The start of the program ----

using MainFunction = int (*)(int, char**, char**);
using InitFunction = void (*)(int, char**, char**);

int fm_first_libc_start_main(MainFunction main, int argc, char** argv, InitFunction init,
                             void (*fini)(), void (*rtld_fini)(), void* stack_end);
FM_BIND_FIRST(fm_first_libc_start_main, __libc_start_main);

// The executable's own constructors, from the linker's bounds of its init array. The start file
// of glibc 2.34 and later passes no init function, because its __libc_start_main runs them
// itself; an older one runs only the init function it is given, so one is given here. Both then
// run exactly this. The preinit array stays with the dynamic linker, as it always has.
extern InitFunction __init_array_start[] __attribute__((visibility("hidden")));
extern InitFunction __init_array_end[] __attribute__((visibility("hidden")));
void _init() __attribute__((visibility("hidden")));

static void run_constructors(int argc, char** argv, char** envp) {
  _init();
  for (InitFunction* f = __init_array_start; f < __init_array_end; ++f) (*f)(argc, argv, envp);
}

int __wrap___libc_start_main(MainFunction main, int argc, char** argv, InitFunction, void (*fini)(),
                             void (*rtld_fini)(), void* stack_end) {
  return fm_first_libc_start_main(main, argc, argv, run_constructors, fini, rtld_fini, stack_end);
}

}  // extern "C"

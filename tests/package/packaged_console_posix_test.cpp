// The console package as a technician starts it: a copy of the single file in a folder of its
// own, started from another working directory, with a failing esptool first on PATH (the package
// must use its own) and the stand-in serial ports in place. The package was made at build time by
// the vendors' build rule from the stand-in tool, dummy images and a settings file whose version
// reads "bundled-1".
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "built_programs.h"
#include "digest.h"
#include "hidden_libraries.h"
#include "run_program.h"
#include "sandbox.h"
#include "sanitized.h"
#include "technician.h"
#include "test_package.h"
#include "tool_log.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace flash_migration::testing {
namespace {

// A sanitized launcher links the C++ runtime as a shared library, as the sanitizers' runtime needs.
constexpr bool kSanitizedLauncher = kSanitized;

const char* const kBridge = kBridgePort;
const std::string kTarget = "Target: Velmora Legacy to Dravon Migration Tool ";
constexpr const char* kImages[] = {"bootloader.bin", "partitions.bin", "boot_app0.bin",
                                   "firmware.bin"};
constexpr const char* kSlots[] = {"bootloader @ 0x1000", "partitions @ 0x8000",
                                  "boot_app0 @ 0xE000", "firmware @ 0x10000"};

// The package made for these tests, in a technician's folder.
class ConsoleTechnician : public Technician {
 public:
  explicit ConsoleTechnician(const std::string& tmpdir = "")
      : Technician(PACKAGED_CONSOLE, tmpdir) {}
};

std::vector<std::string> nothing() { return {}; }

TEST(PackagedConsole, RunsWithItsOwnToolAndImagesAndRemovesThem) {
  ConsoleTechnician t;
  RunResult r = t.run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  std::vector<ToolCall> calls = t.box().tool_calls();
  ASSERT_EQ(calls.size(), 10u);  // probe, erase, four writes, four verifies
  std::string dir = unpack_dir_of(calls);
  EXPECT_EQ(fs::path(dir).parent_path(), fs::path(t.tmp()));
  for (const ToolCall& call : calls) {
    EXPECT_EQ(call.exe_dir_mode, "0700") << call;
    EXPECT_TRUE(call.exe_dir_owned) << call;
  }
  for (int i = 0; i < 4; ++i) {
    const std::string image = dir + "/" + kImages[i];
    EXPECT_EQ(calls[2 + i].args.back(), image) << calls[2 + i];
    EXPECT_EQ(calls[6 + i].args.back(), image) << calls[6 + i];
    EXPECT_NE(r.out.find(std::string("  - ") + kSlots[i] + ": " + image + "\n"), std::string::npos)
        << r.out;
  }
  EXPECT_NE(r.out.find("\n" + kTarget + "bundled-1\n"), std::string::npos) << r.out;

  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(list_tree(t.tmp()), nothing());
}

// A handoff variable that the package was itself started with (left by a package that started a
// shell, say) must not reach the program beside the launcher's own: the program takes one, and
// the tool none.
TEST(PackagedConsole, AHandoffVariableItWasStartedWithIsNotPassedOn) {
  ConsoleTechnician t;
  RunOptions o = t.options();
  o.env.push_back({"FLASH_MIGRATION_PACKAGE_FD", "0"});
  o.env.push_back({"ESPTOOL_STANDIN_COUNT_VARIABLE", "FLASH_MIGRATION_PACKAGE_FD"});
  RunResult r = run_program(o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<ToolCall> calls = t.box().tool_calls();
  ASSERT_EQ(calls.size(), 10u);
  for (const ToolCall& call : calls) {
    EXPECT_EQ(call.variable_parent, 1) << "in the program's environment: " << call;
    EXPECT_EQ(call.variable_own, 0) << "in the tool's environment: " << call;
  }
  EXPECT_EQ(list_tree(t.tmp()), nothing());
}

TEST(PackagedConsole, FilesNextToThePackageWinOverItsOwn) {
  ConsoleTechnician t;
  const std::string app = t.box().app_dir();
  t.box().dir().write_file("app/firmware.bin", "firmware beside the package\n");
  t.box().dir().write_file("app/migration_version.json", R"({"version": "beside-2"})");
  RunResult r = t.run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  std::vector<ToolCall> calls = t.box().tool_calls();
  ASSERT_EQ(calls.size(), 10u);
  std::string dir = unpack_dir_of(calls);
  EXPECT_EQ(calls[2].args.back(), dir + "/bootloader.bin");
  EXPECT_EQ(calls[5].args.back(), app + "/firmware.bin");
  EXPECT_EQ(calls[9].args.back(), app + "/firmware.bin");
  EXPECT_NE(r.out.find("\n" + kTarget + "beside-2\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("bundled-1"), std::string::npos) << r.out;
  EXPECT_EQ(list_tree(t.tmp()), nothing());
}

TEST(PackagedConsole, AnAbortedRunRemovesTheDirectoryToo) {
  static const struct {
    const char* what;
    const char* ports;
    std::vector<std::string> script;
    std::size_t calls;
    const char* error;
  } cases[] = {
      {"no serial port", "", {}, 0, "\nERROR: No serial ports detected."},
      {"a failed verification",
       kBridge,
       {"0", "0", "0", "0", "0", "0", "1"},
       7,
       "\nERROR: Verification failed for bootloader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleTechnician t;
    t.box().set_ports(c.ports);
    t.box().set_script(c.script);
    RunResult r = t.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    std::vector<ToolCall> calls = t.box().tool_calls();
    EXPECT_EQ(calls.size(), c.calls);
    if (!calls.empty()) {
      EXPECT_FALSE(fs::exists(unpack_dir_of(calls)));
    }
    EXPECT_EQ(list_tree(t.tmp()), nothing());
  }
}

TEST(PackagedConsole, TwoRunsAtOnceGetTwoDirectories) {
  ConsoleTechnician first;
  ConsoleTechnician second(
      first.tmp());  // the same temporary directory, so the names could collide
  const std::string first_pid = first.box().dir().at("tool.pid");
  const std::string second_pid = second.box().dir().at("tool.pid");
  // Each probe holds its run until the test ends the tool; the killed probe then fails the run.
  first.box().set_script({"pidfile " + first_pid + " sleep 30000 0"});
  second.box().set_script({"pidfile " + second_pid + " sleep 30000 0"});

  RunningProgram a = start_program(first.options());
  pid_t a_tool = wait_for_tool(first_pid);
  RunningProgram b = start_program(second.options());
  pid_t b_tool = wait_for_tool(second_pid);

  std::string a_dir = unpack_dir_of(first.box().tool_calls());
  std::string b_dir = unpack_dir_of(second.box().tool_calls());
  EXPECT_NE(a_dir, b_dir);
  EXPECT_TRUE(fs::exists(a_dir + "/esptool")) << a_dir;
  EXPECT_TRUE(fs::exists(b_dir + "/esptool")) << b_dir;
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(first.tmp())) top.push_back(entry.path());
  EXPECT_EQ(top.size(), 2u);

  end_tool(a_tool);
  end_tool(b_tool);
  std::optional<RunResult> ra = a.wait_for(30s);
  std::optional<RunResult> rb = b.wait_for(30s);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->status, 1);
  EXPECT_EQ(rb->status, 1);
  EXPECT_EQ(list_tree(first.tmp()), nothing());
}

TEST(PackagedConsole, TerminationMidRunRemovesTheDirectory) {
  ConsoleTechnician t;
  const std::string pidfile = t.box().dir().at("tool.pid");
  t.box().set_script({"0", "pidfile " + pidfile + " sleep 30000 0"});  // the erase hangs
  RunningProgram run = start_program(t.options());
  pid_t tool = wait_for_tool(pidfile);
  std::string dir = unpack_dir_of(t.box().tool_calls());
  ASSERT_TRUE(fs::exists(dir + "/esptool"));

  // Nothing of the package's start-up reaches the tool: neither the variable that named the
  // handoff pipe nor the pipe itself.
  const std::string environ = read_file("/proc/" + std::to_string(tool) + "/environ");
  EXPECT_EQ(environ.find("FLASH_MIGRATION_PACKAGE"), std::string::npos);
  auto pipes_of = [](const std::string& pid) {
    std::set<std::string> pipes;
    for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (target.starts_with("pipe:")) pipes.insert(target);
    }
    return pipes;
  };
  // Whatever pipes the tool holds came from the test's own environment, not from the package.
  const std::set<std::string> ours = pipes_of("self");
  for (const std::string& pipe : pipes_of(std::to_string(tool))) {
    EXPECT_TRUE(ours.contains(pipe)) << pipe << " reached the tool";
  }

  run.signal(SIGTERM);
  std::optional<RunResult> r = run.wait_for(30s);
  end_tool(tool);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(list_tree(t.tmp()), nothing());
}

// On a machine with only the base system: every library the package carries is taken away from
// the system first. The plain program cannot even start there.
TEST(PackagedConsole, StartsWhereTheSystemHasNoneOfItsLibraries) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding the system's libraries needs the administrator";
  const std::vector<std::string> hidden = system_copies(PACKAGED_CONSOLE);
  ASSERT_FALSE(hidden.empty());
  for (const std::string& name : carried_libraries(PACKAGED_CONSOLE)) {
    EXPECT_TRUE(name.starts_with("libserialport.") || name.starts_with("libasan.") ||
                name.starts_with("libubsan.") || name.starts_with("libtsan."))
        << name << " is carried but the console program should not need it";
  }

  ConsoleTechnician t;
  RunOptions o = t.options();
  o.argv = hiding(hidden, o.argv);
  RunResult r = run_program(o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(t.box().tool_calls().size(), 10u);
  EXPECT_EQ(list_tree(t.tmp()), nothing());

  Sandbox plain;
  o.argv = hiding(hidden, {plain.install_program(console_program())});
  r = run_program(o);
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("error while loading shared libraries"), std::string::npos) << r.err;
}

TEST(PackagedConsole, ASignalWhileItUnpacksLeavesNothingBehind) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ConsoleTechnician t;
    std::optional<RunResult> r = signal_while_unpacking(
        t.options(), t.tmp(), sig, [&] { fs::remove(t.box().tool_log_path()); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 128 + sig) << r->err;
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(t.box().tool_calls().size(), 0u);
    EXPECT_EQ(list_tree(t.tmp()), nothing());
  }
}

TEST(PackagedConsole, APackageThatCannotReadItselfSaysSo) {
  ConsoleTechnician t;
  RunOptions o = start_unreadable(t);
  RunResult r = run_program(o);
  EXPECT_EQ(r.status, 4);  // the file cannot be read
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "flash_migration: cannot read the package file " + t.package() +
                       ": Permission denied\n");
  EXPECT_EQ(t.box().tool_calls().size(), 0u);
  EXPECT_EQ(list_tree(t.tmp()), nothing());
}

// A temporary folder others may write to without the sticky bit would let them swap the tool
// during the run; the package does not start there and says what to do instead.
TEST(PackagedConsole, RefusesATemporaryFolderOthersCouldSwap) {
  ConsoleTechnician t;
  const std::string shared = t.box().dir().make_dir("shared");
  fs::permissions(shared, fs::perms::all);
  RunOptions o = t.options();
  o.env.push_back({"TMPDIR", shared});
  RunResult r = run_program(o);
  EXPECT_EQ(r.status, 3);  // not unpacked here
  EXPECT_EQ(r.err, "flash_migration: cannot unpack into " + shared + ": others may write to " +
                       shared +
                       " and it has no sticky bit; set TMPDIR to a folder of your own, for example "
                       "TMPDIR=$HOME/.cache\n");
  EXPECT_EQ(t.box().tool_calls().size(), 0u);
  EXPECT_EQ(list_tree(shared), nothing());
}

struct Damage {
  std::string what;
  std::string package;
  std::string line;  // the whole of standard error; a prefix when `prefix_only`
  bool prefix_only = false;
};

const char* const kMismatch =
    "flash_migration: damaged package: it does not match the digest it carries\n";

// A download damaged anywhere: each file it carries with a bit flipped (its payload packed again
// around it, the digest left as the vendor's), and a bit flipped in the launcher, the payload as
// stored, the facts, each field of the trailer and the digest.
std::vector<Damage> damaged_downloads() {
  const std::string intact = read_file(PACKAGED_CONSOLE);
  const PackageParts parts = split_package(intact);
  const std::string vendors_digest = flash_migration::digest_hex(parts.trailer.digest);
  const std::size_t trailer = intact.size() - flash_migration::PACKAGE_TRAILER_SIZE;
  std::vector<Damage> out;
  const std::string tar = tar_of(parts);
  for (const FileData& f : file_data(tar)) {
    std::string changed = tar;
    changed[f.offset + f.size / 2] ^= 0x08;
    const std::string payload = zstd_compress(changed);
    flash_migration::PackageTrailer t = parts.trailer;
    t.archive_length = payload.size();
    std::string bytes = make_package(parts.program, payload, t, parts.facts);
    bytes.replace(
        bytes.size() - flash_migration::PACKAGE_TRAILER_SIZE + flash_migration::PACKAGE_DIGEST_AT,
        vendors_digest.size(), vendors_digest);
    out.push_back({"a bit flipped in " + f.name, bytes, kMismatch});
  }
  if (out.size() != parts.trailer.entry_count) throw std::logic_error("a carried file was missed");
  auto flipped = [&](std::size_t at, unsigned char bit = 0x01) {
    std::string bytes = intact;
    bytes[at] = static_cast<char>(bytes[at] ^ bit);
    return bytes;
  };
  const std::string bad_trailer = "flash_migration: damaged package: its ";
  const std::size_t payload_at = parts.program.size();
  const std::size_t facts_at = payload_at + parts.archive.size();
  auto field = [&](int n) { return trailer + 21 * n + 19; };  // a field's last digit
  out.insert(
      out.end(),
      {
          {"a bit flipped in the launcher's section table", flipped(payload_at - 20), kMismatch},
          {"a bit flipped at the payload's start", flipped(payload_at), kMismatch},
          {"a bit flipped in the payload's middle", flipped(payload_at + parts.archive.size() / 2),
           kMismatch},
          {"a bit flipped at the payload's end", flipped(facts_at - 1), kMismatch},
          {"a bit flipped in the facts", flipped(facts_at + parts.facts.size() / 2, 0x02),
           kMismatch},
          {"a bit flipped in the payload's offset", flipped(field(0)), bad_trailer, true},
          {"a bit flipped in the payload's length", flipped(field(1)), bad_trailer, true},
          {"a bit flipped in the entry count", flipped(field(2)), kMismatch},
          {"a bit flipped in the facts' length", flipped(field(3)), bad_trailer, true},
          {"a bit flipped in the unpacked size", flipped(field(4)), kMismatch},
          {"a bit flipped in the archive's length decompressed", flipped(field(5)), kMismatch},
          {"a bit flipped in the frame length", flipped(field(6)), kMismatch},
          {"a bit flipped in the codec", flipped(trailer + 7 * 21),
           "flash_migration: damaged package: its trailer is malformed\n"},
          {"the digest's first digit changed",
           [&] {
             std::string bytes = intact;
             char& c = bytes[trailer + flash_migration::PACKAGE_DIGEST_AT];
             c = c == '0' ? '1' : '0';
             return bytes;
           }(),
           kMismatch},
          {"a bit flipped in the digest's last digit",
           flipped(trailer + flash_migration::PACKAGE_DIGEST_AT + 63, 0x40),
           "flash_migration: damaged package: its trailer is malformed\n"},
          // Then the file no longer says it is a package at all.
          {"a bit flipped in the magic", flipped(intact.size() - 2), "flash_migration: ", true},
      });
  return out;
}

std::vector<Damage> damaged_packages(const std::string& escape_to) {
  PackageParts parts = split_package(read_file(PACKAGED_CONSOLE));
  const std::string tool = "#!/bin/sh\nexit 0\n";
  auto with = [&](const std::vector<TarEntry>& entries) {
    return make_package(parts.program, make_tar(entries), entries.size());
  };
  flash_migration::PackageTrailer past = parts.trailer;
  past.archive_offset = 4 * (parts.program.size() + parts.archive.size());
  // Cut, and sealed again: what the digest guards, the reader still refuses on its own.
  flash_migration::PackageTrailer cut = parts.trailer;
  cut.archive_length = parts.archive.size() / 2;
  cut.facts_length = 0;
  return {
      {"a truncated archive",
       make_package(parts.program, parts.archive.substr(0, cut.archive_length), cut),
       "flash_migration: damaged package: its compressed archive cannot be read: a frame is cut "
       "short\n"},
      {"a trailer pointing past the file", make_package(parts.program, parts.archive, past),
       "flash_migration: damaged package: its trailer points past the end of the file\n"},
      {"a ../ entry", with({file("esptool", tool, 0755), file("../escaped.txt", "x")}),
       "flash_migration: refused package entry \"../escaped.txt\": it climbs out of the unpack "
       "directory\n"},
      {"an absolute entry", with({file("esptool", tool, 0755), file(escape_to, "x")}),
       "flash_migration: refused package entry \"" + escape_to + "\": absolute path\n"},
      {"a link",
       with({file("esptool", tool, 0755),
             TarEntry{"images", TarEntry::Kind::kSymlink, "", 0777, ".."},
             file("images/escaped.txt", "x")}),
       "flash_migration: refused package entry \"images\": links are not unpacked\n"},
  };
}

TEST(PackagedConsole, ADamagedOrRefusedPackageSaysWhyAndLeavesNothing) {
  ConsoleTechnician t;
  const std::string escape_to = t.box().root() + "/escaped.txt";
  std::vector<Damage> cases = damaged_packages(escape_to);
  for (Damage& d : damaged_downloads()) cases.push_back(std::move(d));
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    write_file_with_mode(t.package(), d.package);
    std::vector<std::string> before = list_tree(t.box().root());
    RunResult r = t.run();
    EXPECT_EQ(r.status, 4);  // damaged
    EXPECT_EQ(r.out, "");
    if (d.prefix_only) {
      EXPECT_TRUE(r.err.starts_with(d.line)) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, d.line);
    }
    EXPECT_EQ(t.box().tool_calls().size(), 0u);
    EXPECT_EQ(list_tree(t.tmp()), nothing());
    EXPECT_EQ(list_tree(t.box().root()), before);
  }
}

// What the launcher may have to hold of the archive at once is what the build recorded: frames of
// 4 MiB, the last one shorter, which together hold the archive's length.
TEST(PackagedConsole, ItsTrailerSaysHowLongTheArchiveIsAndWhatAFrameHolds) {
  const PackageParts parts = split_package(read_file(PACKAGED_CONSOLE));
  EXPECT_EQ(parts.trailer.tar_length, tar_of(parts).size());
  EXPECT_EQ(parts.trailer.frame_length, std::uint64_t{4} << 20);
  const std::vector<std::uint64_t> frames = zstd_frame_lengths(parts.archive);
  ASSERT_FALSE(frames.empty());
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    EXPECT_EQ(frames[i], parts.trailer.frame_length) << "frame " << i;
  }
  EXPECT_GT(frames.back(), 0u);
  EXPECT_LE(frames.back(), parts.trailer.frame_length);
}

// The package's own launcher with facts this system cannot meet: it says what the system lacks in
// one line and ends with 3 before anything is unpacked.
TEST(PackagedConsole, ASystemThatLacksWhatThePackageNeedsIsToldSoBeforeAnythingIsUnpacked) {
  const PackageParts parts = split_package(read_file(PACKAGED_CONSOLE));
  flash_migration::PackageFacts facts = flash_migration::decode_facts(parts.facts);
  ASSERT_FALSE(facts.glibc.empty());
  auto with = [&](const flash_migration::PackageFacts& changed, std::uint64_t unpacked_size) {
    const std::string text = flash_migration::encode_facts(changed);
    flash_migration::PackageTrailer t = parts.trailer;
    t.facts_length = text.size();
    t.unpacked_size = unpacked_size;
    return make_package(parts.program, parts.archive, t, text);
  };
  flash_migration::PackageFacts future_glibc = facts;
  future_glibc.glibc = "99.1";
  flash_migration::PackageFacts absent_library = facts;
  absent_library.libraries.push_back({"libflash_migration_absent.so.7", "libabsent7"});
  static const struct {
    const char* what;
    std::string package;
    std::string line;  // a prefix where this system's own figures follow
    std::vector<EnvChange> env = {};
    bool needs_shared_runtime = false;  // the launcher itself must not load the C++ runtime
  } cases[] = {
      {"a glibc from the future", with(future_glibc, parts.trailer.unpacked_size),
       "flash_migration: needs glibc 99.1 or newer; this system has 2."},
      // A libstdc++.so.6 first on the loader's path that defines versions, but no GLIBCXX_ one.
      {"a C++ runtime that defines no GLIBCXX_ version",
       with(facts, parts.trailer.unpacked_size),
       "flash_migration: needs the C++ runtime GLIBCXX_" + facts.glibcxx +
           " or newer, as in Ubuntu 22.04 or Debian 12; this system has none\n",
       {{"LD_LIBRARY_PATH", FAKE_CXX_RUNTIME_DIR}},
       true},
      {"a library nobody has", with(absent_library, parts.trailer.unpacked_size),
       "flash_migration: needs the library libflash_migration_absent.so.7 (Debian and Ubuntu "
       "package libabsent7)\n"},
      {"more room than any disk has", with(facts, std::uint64_t{1} << 60),
       "flash_migration: needs 1152921504607 MB free in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_shared_runtime && kSanitizedLauncher) {
      std::cout << "not in a sanitized build, whose launcher loads the C++ runtime: " << c.what
                << "\n";
      continue;
    }
    ConsoleTechnician t;
    write_file(t.package(), c.package);
    RunOptions o = t.options();
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    RunResult r = run_program(o);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.line)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(t.box().tool_calls().size(), 0u);
    EXPECT_EQ(list_tree(t.tmp()), nothing());
  }
}

// Without a trailer nothing is unpacked: the plain program takes the tool from PATH as always.
TEST(PlainConsole, UnpacksNothingAndUsesTheToolOnPath) {
  Sandbox box;
  box.set_ports(kBridge);
  box.write_images();
  box.install_tool(box.bin_dir(), /*copy=*/true);  // so that it reports bin/ as its directory
  const std::string tmp = box.dir().make_dir("tmp");
  RunOptions o;
  o.argv = {box.install_program(console_program())};
  o.env = box.environment();
  o.env.push_back({"TMPDIR", tmp});
  RunResult r = run_program(o);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<ToolCall> calls = box.tool_calls();
  ASSERT_EQ(calls.size(), 10u);
  for (const ToolCall& call : calls) {
    EXPECT_EQ(call.argv0, "esptool") << call;
    EXPECT_EQ(call.exe_dir, box.bin_dir()) << call;
  }
  EXPECT_EQ(calls[2].args.back(), box.app_dir() + "/bootloader.bin");
  EXPECT_EQ(list_tree(tmp), nothing());
}

}  // namespace
}  // namespace flash_migration::testing

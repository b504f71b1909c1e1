// What the console package's launcher takes of memory: its address space while its program runs,
// and what it holds, resident, when it refuses a package that would cost more than its trailer
// allows (a bomb). Each figure is read from the kernel (/proc/<pid>/status, or the peak it keeps of
// a process that has ended, through peak_rss), never timed; every run that could take much has a
// limit of its own.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest.h"
#include "limited_child.h"
#include "run_program.h"
#include "sanitized.h"
#include "technician.h"
#include "test_package.h"
#include "tool_log.h"
#include "zstd_frames.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

// A run of the package in `options` under an address-space limit of 2 GiB (a launcher that believed
// a bomb could not take the machine), and the most it held resident, in bytes.
struct Measured {
  RunResult run;
  std::uint64_t peak = 0;
};

Measured measured_run(RunOptions options, const std::string& peak_file) {
  options.argv.insert(options.argv.begin(), {"/usr/bin/prlimit", "--as=2147483648", "--"});
  options.argv = with_peak_noted(peak_file, options.argv);
  Measured m;
  m.run = run_program(options);
  m.peak = read_peak(peak_file);
  return m;
}

const char* const kCannotRead =
    "flash_migration: damaged package: its compressed archive cannot be read: ";

// While its program runs, the launcher has taken little address space, and held little of it.
TEST(PackagedMemory, AStartTakesLittleAddressSpace) {
  if (kSanitized) GTEST_SKIP() << "a sanitized launcher reserves terabytes of address space";
  MidErase m(PACKAGED_CONSOLE, "sleep 30000 0");  // the erase hangs
  const std::uint64_t peak = proc_status_bytes(m.run->pid(), "VmPeak");
  const std::uint64_t resident = proc_status_bytes(m.run->pid(), "VmHWM");
  end_tool(m.tool);
  m.run->wait();
  EXPECT_GT(peak, 0u);
  EXPECT_LE(peak, kLauncherAddressSpaceGoal) << "the launcher's address space at its peak";
  EXPECT_LE(resident, peak);
}

// A package that would cost more than its trailer allows is refused before any of it is
// decompressed: as damaged, with what is wrong said, and holding no more at its peak than a good
// start does. Each run has an address-space limit of 2 GiB: a launcher that believed a bomb could
// not take the machine.
TEST(PackagedMemory, ABombIsRefusedHoldingNoMoreThanAGoodStart) {
  if (kSanitized) GTEST_SKIP() << "a sanitized launcher holds much for its runtime's own";
  const PackageParts parts = split_package(read_file(PACKAGED_CONSOLE));
  const std::vector<std::uint64_t> frames = zstd_frame_lengths(parts.archive);
  ASSERT_FALSE(frames.empty());
  const std::string vendors_digest = digest_hex(parts.trailer.digest);
  // The package with `payload` and `trailer`, sealed with its true digest, or with the vendor's.
  auto sealed = [&](const std::string& bytes, PackageTrailer trailer, bool keep_digest) {
    trailer.archive_length = bytes.size();
    std::string package = make_package(parts.program, bytes, trailer, parts.facts);
    if (keep_digest) {
      package.replace(package.size() - PACKAGE_TRAILER_SIZE + PACKAGE_DIGEST_AT,
                      vendors_digest.size(), vendors_digest);
    }
    return package;
  };
  const std::string bomb = with_length_byte(parts.archive, 0x20);  // 516 MiB claimed
  std::string gigabyte_past = parts.archive;
  const std::string zeros = zstd_zero_frame(std::uint32_t{4} << 20);
  for (int i = 0; i < 256; ++i) gigabyte_past += zeros;
  PackageTrailer claims_more = parts.trailer;
  claims_more.tar_length = std::uint64_t{4} << 30;
  PackageTrailer huge_frames = parts.trailer;
  huge_frames.frame_length = std::uint64_t{1} << 30;
  const std::string tar_length = std::to_string(parts.trailer.tar_length);
  const struct {
    const char* what;
    std::string package;
    std::string err;
  } cases[] = {
      {"one changed byte in a frame's length field", sealed(bomb, parts.trailer, true),
       "flash_migration: damaged package: it does not match the digest it carries\n"},
      {"the same with its digest written again", sealed(bomb, parts.trailer, false),
       std::string(kCannotRead) + "a frame says it holds " +
           std::to_string(frames[0] | (std::uint64_t{0x20} << 24)) +
           " bytes, more than the 4194304 its trailer allows\n"},
      {"a gigabyte of frames past the archive's length, with its digest written again",
       sealed(gigabyte_past, parts.trailer, false),
       std::string(kCannotRead) + "its frames hold more than the " + tar_length +
           " bytes its trailer says\n"},
      {"a trailer that says the archive holds 4 GiB, with its digest written again",
       sealed(parts.archive, claims_more, false),
       std::string(kCannotRead) + "its frames hold " + tar_length +
           " of the 4294967296 bytes its trailer says\n"},
      {"a trailer that gives frames of a gigabyte, with its digest written again",
       sealed(parts.archive, huge_frames, false),
       "flash_migration: damaged package: its trailer gives frames of 1073741824 bytes, more than "
       "the 16 MiB a launcher decompresses at once\n"},
  };

  Technician good(PACKAGED_CONSOLE);
  const Measured start = measured_run(good.options(), good.box().dir().at("peak"));
  ASSERT_EQ(start.run.status, 0) << start.run.err;
  ASSERT_EQ(good.box().tool_calls().size(), 10u);
  ASSERT_GT(start.peak, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Technician t(PACKAGED_CONSOLE);
    write_file_with_mode(t.package(), c.package);
    const Measured m = measured_run(t.options(), t.box().dir().at("peak"));
    EXPECT_EQ(m.run.status, 4);
    EXPECT_EQ(m.run.err, c.err);
    EXPECT_GT(m.peak, 0u);
    EXPECT_LE(m.peak, start.peak) << "a good start's peak: " << start.peak;
    EXPECT_EQ(t.box().tool_calls().size(), 0u);
    EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace flash_migration::testing

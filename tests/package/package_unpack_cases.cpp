#include "package_unpack_cases.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "tar_pieces.h"
#include "unpack.h"
#include "zstd_frames.h"

namespace flash_migration::testing {

std::string native(std::string_view relative) {
  std::string out(relative);
  for (char& c : out) {
    if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
  }
  return out;
}

std::string UnpackTest::write_package(const std::string& bytes) const {
  const std::string path = dir_.at("package");
  write_file(path, bytes);
  return path;
}

std::vector<std::string> UnpackTest::everything() const { return list_tree(dir_.path()); }

void UnpackTest::expect_refused(const std::string& bytes, const std::string& message, bool whole) {
  const std::string package = write_package(bytes);
  try {
    unpack_package(package, unpack_parent());
    ADD_FAILURE() << "unpacked without a refusal";
  } catch (const PackageError& e) {
    if (whole) {
      EXPECT_EQ(std::string(e.what()), message);
    } else {
      EXPECT_TRUE(std::string(e.what()).starts_with(message)) << e.what();
    }
    EXPECT_EQ(e.cause, RefusalCause::kDamaged);
  }
  // Nothing but the package and the empty folder it was to unpack into.
  EXPECT_EQ(everything(), (std::vector<std::string>{"package", native("unpack/")}));
}

std::string UnpackParentTest::refusal(const std::string& parent) {
  try {
    checked_unpack_parent(parent);
  } catch (const PackageError& e) {
    // Nothing is wrong with the package: this system's folder is what must change.
    EXPECT_EQ(e.cause, RefusalCause::kThisSystem) << e.what();
    return e.what();
  }
  return "(accepted)";
}

namespace {

using flash_migration::PackageError;
using flash_migration::PayloadCodec;
using flash_migration::RefusalCause;
using flash_migration::UnpackedPackage;

const std::string kProgram(kLauncherBytes);

// A link of `type` ('1' hard, '2' symbolic) named `name` that points at `target`.
std::string ustar_link(std::string_view name, char type, std::string_view target) {
  std::string header = ustar_header(name, type, 0, 0777);
  header.replace(157, target.size(), target);
  return with_checksum(std::move(header));
}

// A package of `archive`, stored plainly, which holds `entries` entries.
std::string plain_package(const std::string& archive, std::uint64_t entries) {
  return make_package(kProgram, archive, entries);
}

// A package with a zstd payload that holds `tar_length` bytes of archive, in frames no longer than
// that, sealed with its true digest.
std::string zstd_package(const std::string& payload, std::uint64_t entries,
                         std::uint64_t tar_length) {
  return make_package(kProgram, payload,
                      {kProgram.size(), payload.size(), entries, 0, 0, tar_length, tar_length,
                       PayloadCodec::kZstd});
}

TEST_F(UnpackTest, WritesEveryFileIntoAFreshPrivateDirectory) {
  // Spans several reads of the package file, to catch a block that is dropped or repeated.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  // A long name, and one outside the ANSI code page (the Greek omega), both in pax path records.
  const std::string long_folder(120, 'l');
  const std::string omega = "f\xC3\xBCr \xCE\xA9.bin";
  const struct {
    std::string name;  // as the archive has it; a folder's ends in '/'
    std::string data;
    int mode;
    Made made;
  } written[] = {
      {"esptool", "#tool", 0755, Made::kProgram},
      {"firmware.bin", big, 0644, Made::kFile},
      {"./bootloader.bin", "boot", 0644, Made::kFile},
      {"tool/", "", 0755, Made::kFolder},
      {"tool/lib/deep.so", "deep", 0600, Made::kFile},
      // No set-user-ID bit survives the unpack.
      {"setuid", "s", 04755, Made::kProgram},
      {"esptool.exe", "MZ tool", 0755, Made::kProgram},
      {".flash_migration/", "", 0755, Made::kFolder},
      {".flash_migration/flash_migration.exe", "MZ program", 0755, Made::kProgram},
      {omega, "umlaut and omega", 0644, Made::kFile},
      {long_folder + "/deep name.bin", std::string(1500, 'd'), 0644, Made::kFile},
  };
  std::string tar;
  for (const auto& w : written) {
    tar += w.made == Made::kFolder ? ustar_folder(w.name) : ustar_file(w.name, w.data, w.mode);
  }
  tar += end_of_archive();
  const std::uint64_t entry_count = std::size(written);
  // The tool's header and data, then the big file's header and data: where the next header
  // starts, which the last cut below falls into.
  constexpr std::size_t kThirdHeader = 1024 + 512 + (3 * 1024 * 1024 + 17 + 511) / 512 * 512;
  if (tar.compare(kThirdHeader, 16, "./bootloader.bin") != 0) {
    throw std::logic_error("the third entry does not start where the cuts assume");
  }

  // The same files whether the payload is stored plainly, compressed in one frame, or, as the
  // build stores it, in several frames, here cut inside the big file and inside a header.
  static const struct {
    const char* what;
    PayloadCodec codec;
    std::vector<std::size_t> cuts;
  } cases[] = {{"plain", PayloadCodec::kTar, {}},
               {"one frame", PayloadCodec::kZstd, {}},
               {"frames", PayloadCodec::kZstd, {1'000'000, 2'500'000, kThirdHeader + 100}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string payload = c.codec == PayloadCodec::kTar ? tar : "";
    std::size_t from = 0;
    if (c.codec == PayloadCodec::kZstd) {
      for (std::size_t cut : c.cuts) {
        payload += zstd_compress(tar.substr(from, cut - from));
        from = cut;
      }
      payload += zstd_compress(tar.substr(from));
    }
    // No frame holds more than the whole archive.
    const std::uint64_t frame_length = c.codec == PayloadCodec::kTar ? 0 : tar.size();
    const std::string package = write_package(make_package(
        kProgram, payload,
        {kProgram.size(), payload.size(), entry_count, 0, 0, tar.size(), frame_length, c.codec}));

    const std::optional<UnpackedPackage> u = unpack_package(package, unpack_parent());
    ASSERT_TRUE(u.has_value());
    const std::string& dir = u->dir;
    const std::string prefix = unpack_parent() + native("/flash_migration-");
    EXPECT_TRUE(dir.starts_with(prefix)) << dir;
    EXPECT_EQ(dir.size(), prefix.size() + kRandomNameLength) << dir;
    expect_private(dir, Made::kFolder);
    // Nothing else appeared beside the directory.
    EXPECT_EQ(list_tree(unpack_parent()).front(),
              dir.substr(unpack_parent().size() + 1) + native("/"));

    for (const auto& w : written) {
      std::string path = native(w.name.starts_with("./") ? w.name.substr(2) : w.name);
      if (w.made == Made::kFolder) path.pop_back();
      path = dir + native("/") + path;
      if (w.made != Made::kFolder) {
        EXPECT_EQ(read_file(path), w.data) << path;
      }
      expect_private(path, w.made);
    }
    // The folders made on the way to a file.
    for (const std::string& folder : {std::string("tool/lib"), long_folder})
      expect_private(dir + native("/" + folder), Made::kFolder);

    EXPECT_EQ(u->program, native(".flash_migration/flash_migration.exe"));
    std::vector<std::string> expected_entries = {"esptool",
                                                 "firmware.bin",
                                                 "bootloader.bin",
                                                 "tool",
                                                 "tool/lib",
                                                 "tool/lib/deep.so",
                                                 "setuid",
                                                 "esptool.exe",
                                                 ".flash_migration",
                                                 ".flash_migration/flash_migration.exe",
                                                 omega,
                                                 long_folder,
                                                 long_folder + "/deep name.bin"};
    for (std::string& entry : expected_entries) entry = native(entry);
    EXPECT_EQ(u->entries, expected_entries);
    flash_migration::remove_unpacked(*u);
    EXPECT_EQ(list_tree(unpack_parent()), std::vector<std::string>{});
  }
}

TEST_F(UnpackTest, EachUnpackGetsItsOwnDirectory) {
  const std::string package =
      write_package(plain_package(ustar_file("esptool", "#tool", 0755) + end_of_archive(), 1));
  const std::optional<UnpackedPackage> first = unpack_package(package, unpack_parent());
  const std::optional<UnpackedPackage> second = unpack_package(package, unpack_parent());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->dir, second->dir);
  EXPECT_EQ(read_file(first->dir + native("/esptool")), "#tool");
  EXPECT_EQ(read_file(second->dir + native("/esptool")), "#tool");
  flash_migration::remove_unpacked(*first);
  flash_migration::remove_unpacked(*second);
  EXPECT_EQ(list_tree(unpack_parent()), std::vector<std::string>{});
}

TEST_F(UnpackTest, AFileWithoutTrailerIsLeftAlone) {
  const std::string archive = ustar_file("esptool", "#tool", 0755) + end_of_archive();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a plain program", kProgram},
      {"an empty file", ""},
      {"program and archive but no trailer", kProgram + archive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(unpack_package(write_package(c.bytes), unpack_parent()).has_value());
    EXPECT_EQ(list_tree(unpack_parent()), std::vector<std::string>{});
  }
  try {
    unpack_package(dir_.at("missing"), unpack_parent());
    ADD_FAILURE() << "a missing file was taken for a package";
  } catch (const PackageError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot read the package file " + dir_.at("missing") + ": " + no_such_file_text());
  }
}

struct Refusal {
  const char* what;
  std::string package;
  std::string message;
  // Whether `message` is the whole of it, or how it starts (where zstd's or the reader's own
  // words follow).
  bool whole = true;
};

std::vector<Refusal> refusals() {
  const std::string end = end_of_archive();
  const std::string tool = ustar_file("esptool", "#tool", 0755);
  const std::string tool_archive = tool + end;
  const std::string two_files = tool + ustar_file("firmware.bin", std::string(4000, 'f')) + end;
  // The tool's header and its data block: where the second entry's header starts.
  constexpr std::size_t kFirstEntry = 512 + 512;
  if (two_files.compare(kFirstEntry, 12, "firmware.bin") != 0) {
    throw std::logic_error("the second entry does not start where the cuts assume");
  }
  auto entries = [&](const std::string& archive, std::uint64_t n) {
    return plain_package(archive + end, n);
  };
  // Two files of different contents.
  auto pair_of = [&](std::string_view first, std::string_view second) {
    return entries(ustar_file(first, "one", 0755) + ustar_file(second, "two"), 2);
  };
  return {
      {"an absolute name", entries(ustar_file("/tmp/escaped", "x"), 1),
       "refused package entry \"/tmp/escaped\": absolute path"},
      {"a name that climbs out", pair_of("esptool", "../escaped"),
       "refused package entry \"../escaped\": it climbs out of the unpack directory"},
      {"a name that climbs out after the tool", pair_of("esptool.exe", "../evil.exe"),
       "refused package entry \"../evil.exe\": it climbs out of the unpack directory"},
      {"a deeper name that climbs out", entries(ustar_file("sub/../../escaped", "x"), 1),
       "refused package entry \"sub/../../escaped\": it climbs out of the unpack directory"},
      // Links, devices, pipes and records made by hand here; tar_reader_libarchive_test.cpp reads
      // them as an archive library writes them.
      {"a symbolic link", entries(ustar_link("esptool", '2', "/bin/true"), 1),
       "refused package entry \"esptool\": links are not unpacked"},
      {"a link to climb through",
       entries(ustar_link("sub", '2', "..") + ustar_file("sub/escaped", "x"), 2),
       "refused package entry \"sub\": links are not unpacked"},
      {"a hard link",
       entries(ustar_file("esptool", "t", 0755) + ustar_link("hard", '1', "esptool"), 2),
       "refused package entry \"hard\": links are not unpacked"},
      {"a device", entries(ustar_header("null", '3', 0, 0666), 1),
       "refused package entry \"null\": devices are not unpacked"},
      {"a named pipe", entries(ustar_header("pipe", '6', 0), 1),
       "refused package entry \"pipe\": only files and folders are unpacked"},
      // As an archive writer stores a sparse file in a pax archive: under a made-up name, its
      // own in a record.
      {"a sparse file",
       entries(ustar_file("esptool", "t") +
                   pax_header({"GNU.sparse.major=1", "GNU.sparse.minor=0", "GNU.sparse.name=holes",
                               "GNU.sparse.realsize=0"}) +
                   ustar_header("GNUSparseFile.0/holes", '0', 0),
               2),
       "refused package entry \"GNUSparseFile.0/holes\": the extended header record "
       "\"GNU.sparse.major\" is not unpacked"},
      {"a vendor's extended header record",
       entries(ustar_file("esptool", "t") + pax_header({"LIBARCHIVE.xattr.user.a=Yg"}) +
                   ustar_header("x.bin", '0', 0),
               2),
       "refused package entry \"x.bin\": the extended header record "
       "\"LIBARCHIVE.xattr.user.a\" is not unpacked"},
      {"the same file twice", pair_of("esptool", "esptool"),
       "refused package entry \"esptool\": it appears twice"},
      {"a file where a folder must go", pair_of("lib", "lib/x.so"),
       "refused package entry \"lib/x.so\": its path runs through something that is not a folder"},
      {"a path through the tool", pair_of("esptool.exe", "esptool.exe/inner.bin"),
       "refused package entry \"esptool.exe/inner.bin\": its path runs through something that "
       "is not a folder"},
      {"a file named for the directory itself", entries(ustar_file(".", "x"), 1),
       "refused package entry \".\": a file cannot stand for the unpack directory"},
      {"an archive cut inside a file",
       make_package(kProgram, two_files.substr(0, kFirstEntry + 512 + 1000), 2),
       "damaged package: the archive ends inside \"firmware.bin\""},
      {"an archive cut between two files",
       make_package(kProgram, two_files.substr(0, kFirstEntry), 2),
       "damaged package: the archive ends without its end marker"},
      {"fewer entries than the trailer says", make_package(kProgram, two_files, 3),
       "damaged package: its archive holds fewer entries than its trailer says"},
      {"more entries than the trailer says", make_package(kProgram, two_files, 1),
       "damaged package: its archive holds more entries than its trailer says"},
      {"more entries than the trailer says, the last a small one",
       entries(ustar_file("esptool.exe", "MZ tool") + ustar_file("b.bin", "b"), 1),
       "damaged package: its archive holds more entries than its trailer says"},
      {"a trailer that points past the file",
       make_package(kProgram, tool_archive, {1u << 30, tool_archive.size(), 1}),
       "damaged package: its trailer points past the end of the file"},
      {"bytes that are no archive", make_package(kProgram, std::string(2048, 'z'), 1),
       "damaged package: ", false},
      {"bytes changed after the digest was taken",
       [&] {
         std::string bytes = make_package(kProgram, tool_archive, 1);
         bytes[kProgram.size() + 600] ^= 0x20;
         return bytes;
       }(),
       "damaged package: it does not match the digest it carries"},
      {"a compressed payload that is no zstd frame", zstd_package(std::string(2048, 'z'), 1, 2048),
       "damaged package: its compressed archive cannot be read: it is not a zstd frame"},
      {"a compressed payload with bytes after its frame",
       zstd_package(zstd_compress(tool_archive) + "not a frame", 1, tool_archive.size()),
       "damaged package: its compressed archive cannot be read: it is not a zstd frame"},
      {"a compressed payload whose last frame is cut",
       zstd_package(zstd_compress(tool_archive.substr(0, 512)) +
                        zstd_compress(tool_archive.substr(512)).substr(0, 20),
                    1, tool_archive.size()),
       "damaged package: its compressed archive cannot be read: a frame is cut short"},
      {"a compressed payload whose frame is damaged",
       [&] {
         std::string payload = zstd_compress(two_files);
         payload[payload.size() / 2] ^= 0x55;
         return zstd_package(payload, 2, two_files.size());
       }(),
       "damaged package: ", false},
  };
}

TEST_F(UnpackTest, RefusesAndLeavesNothingBehind) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.what);
    expect_refused(c.package, c.message, c.whole);
  }
}

TEST_F(UnpackTest, ReportsAParentItCannotUse) {
  const std::string package =
      write_package(plain_package(ustar_file("esptool", "t") + end_of_archive(), 1));
  try {
    unpack_package(package, dir_.at("no such folder"));
    ADD_FAILURE() << "unpacked";
  } catch (const PackageError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot make the unpack directory under " +
                                         dir_.at("no such folder") + ": " + no_such_path_text());
    EXPECT_EQ(e.cause, RefusalCause::kThisSystem);
  }
}

// The rows of both platforms use names they both take for a program (an execute bit and ".exe")
// or for none (neither); each platform adds what only it takes for one.
TEST_F(UnpackTest, NamesTheOneProgramInTheRuntimeFolder) {
  std::vector<ProgramCase> cases = {
      {"one program",
       {{"esptool.exe", 0755},
        {".flash_migration/flash_migration.exe", 0755},
        {".flash_migration/qt.conf", 0644},
        {".flash_migration/notes.txt", 0644},
        {".flash_migration/lib/libx.so.1", 0755}},
       ".flash_migration/flash_migration.exe"},
      {"none", {{"esptool.exe", 0755}, {".flash_migration/qt.conf", 0644}}, ""},
      {"two", {{".flash_migration/a.exe", 0755}, {".flash_migration/b.exe", 0755}}, ""},
      {"only deeper down", {{".flash_migration/lib/a.exe", 0755}}, ""},
      {"only at the top", {{"esptool.exe", 0755}}, ""},
  };
  for (ProgramCase& c : platform_program_cases()) cases.push_back(std::move(c));
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive;
    for (const auto& [name, mode] : c.files) archive += ustar_file(name, "MZ", mode);
    const std::string package =
        write_package(plain_package(archive + end_of_archive(), c.files.size()));
    const std::optional<UnpackedPackage> u = unpack_package(package, unpack_parent());
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->program, native(c.program));
    flash_migration::remove_unpacked(*u);
  }
}

TEST_F(UnpackTest, CancellingStopsAndLeavesNothingBehind) {
  // Big enough to be written in several pieces, so the cancel can come in the middle of a file.
  const std::string archive = ustar_file("esptool", "#tool", 0755) +
                              ustar_file("firmware.bin", std::string(5 * 1024 * 1024, 'f')) +
                              ustar_file("sub/late.bin", "late") + end_of_archive();
  const std::string package = write_package(plain_package(archive, 3));
  for (int asked_before_cancel : {0, 1, 2, 3}) {
    SCOPED_TRACE(asked_before_cancel);
    int asked = 0;
    EXPECT_THROW(
        unpack_package(package, unpack_parent(), [&] { return asked++ >= asked_before_cancel; }),
        flash_migration::UnpackCancelled);
    EXPECT_GT(asked, asked_before_cancel);
    EXPECT_EQ(list_tree(unpack_parent()), std::vector<std::string>{});
  }
}

// Not through the folder above ("mine/../mine/."): on Windows the path goes to the system in its
// long form, in which ".." is a name like any other and refused as such, so only the POSIX twin
// has that spelling.
TEST_F(UnpackParentTest, AcceptsAPrivateFolderByAnyOfItsNames) {
  const std::string path = dir_.path();
  // Given by another way to the same folder, the canonical path comes back.
  const struct {
    const char* what;
    std::string given;
  } cases[] = {
      {"as it is", path},
      {"with a separator after it", path + native("/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(flash_migration::checked_unpack_parent(c.given), path);
  }
}

TEST_F(UnpackParentTest, RefusesWhatIsNoFolder) {
  write_file(dir_.at("a file"), "x");
  const struct {
    const char* what;
    std::string parent;
    std::string message;
  } cases[] = {
      {"a missing folder", dir_.at("missing"),
       "cannot unpack into " + dir_.at("missing") + ": " + no_such_file_text() +
           unpack_parent_advice()},
      {"a file", dir_.at("a file"),
       "cannot unpack into " + dir_.at("a file") + ": it is not a folder" + unpack_parent_advice()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.parent), c.message);
  }
}

}  // namespace
}  // namespace flash_migration::testing

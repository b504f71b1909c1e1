// The .deb as the vendors' `deb` target makes it, here from the test bundle (the stand-in esptool,
// dummy images and a settings file), read back without installing it: its layout, its lists of the
// known bridges against the one table, its Depends, and what Debian's own checkers say of it:
// lintian, appstreamcli on the metainfo and desktop-file-validate on the menu entry. Installing and
// removing it is tested on a bare Debian 12 (deb_on_debian_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "deb_lists.h"
#include "files.h"
#include "run_program.h"
#include "temp_dir.h"

namespace flash_migration::testing {
namespace {

const std::string kDeb = DEB_FILE;
const std::string kAppId = APP_ID;
const std::string kInstalled = INSTALLED_DIR;

RunResult run(std::vector<std::string> argv) { return run_program({.argv = std::move(argv)}); }

// The package unpacked as dpkg-deb -R leaves it: its files, and its control files in DEBIAN/.
class DebFiles {
 public:
  DebFiles() {
    RunResult r = run({DPKG_DEB, "-R", kDeb, dir_.at("root")});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  std::string read(const std::string& path) const { return read_file(dir_.at("root" + path)); }

 private:
  TempDir dir_{"fm-deb"};
};

// One entry of the package's archive as dpkg-deb -c lists it.
struct Entry {
  std::string mode;    // "-rwxr-xr-x"
  std::string owner;   // "root/root"
  std::string target;  // a link's, else empty
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.mode << " " << e.owner << (e.target.empty() ? "" : " -> " + e.target);
}

std::map<std::string, Entry> archive_entries() {
  RunResult r = run({DPKG_DEB, "-c", kDeb});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, Entry> entries;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path, arrow, target;
    fields >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
    if (path.starts_with(".")) path.erase(0, 1);
    entries[path] = {mode, owner, arrow == "->" ? target : ""};
  }
  return entries;
}

// Where Debian's policy puts each thing: the programs and the vendor's files together in one
// folder of /usr/lib, relative links to the programs in /usr/bin, everything owned by root.
TEST(Deb, LaysOutItsFilesAsDebianDoes) {
  const Entry program{"-rwxr-xr-x", "root/root", ""};
  const Entry data{"-rw-r--r--", "root/root", ""};
  const std::map<std::string, Entry> files = {
      {"/usr/bin/flash_migration",
       {"lrwxrwxrwx", "root/root", "../lib/flash-migration/flash_migration"}},
      {"/usr/bin/flash_migration_gui",
       {"lrwxrwxrwx", "root/root", "../lib/flash-migration/flash_migration_gui"}},
      {kInstalled + "/flash_migration", program},
      {kInstalled + "/flash_migration_gui", program},
      {kInstalled + "/esptool", program},
      {kInstalled + "/bootloader.bin", data},
      {kInstalled + "/partitions.bin", data},
      {kInstalled + "/boot_app0.bin", data},
      {kInstalled + "/firmware.bin", data},
      {kInstalled + "/migration_version.json", data},
      {"/usr/lib/udev/rules.d/60-flash-migration.rules", data},
      {"/usr/share/applications/" + kAppId + ".desktop", data},
      {"/usr/share/metainfo/" + kAppId + ".metainfo.xml", data},
      {"/usr/share/icons/hicolor/scalable/apps/" + kAppId + ".svg", data},
      {"/usr/share/icons/hicolor/16x16/apps/" + kAppId + ".png", data},
      {"/usr/share/icons/hicolor/24x24/apps/" + kAppId + ".png", data},
      {"/usr/share/icons/hicolor/32x32/apps/" + kAppId + ".png", data},
      {"/usr/share/icons/hicolor/48x48/apps/" + kAppId + ".png", data},
      {"/usr/share/icons/hicolor/64x64/apps/" + kAppId + ".png", data},
      {"/usr/share/icons/hicolor/128x128/apps/" + kAppId + ".png", data},
      {"/usr/share/icons/hicolor/256x256/apps/" + kAppId + ".png", data},
      {"/usr/share/man/man1/flash_migration.1.gz", data},
      {"/usr/share/man/man1/flash_migration_gui.1.gz", data},
      {"/usr/share/doc/flash-migration/copyright", data},
      {"/usr/share/doc/flash-migration/changelog.gz", data},
  };
  std::map<std::string, Entry> found;
  for (const auto& [path, entry] : archive_entries()) {
    if (entry.mode.starts_with("d")) {
      EXPECT_EQ(entry, (Entry{"drwxr-xr-x", "root/root", ""})) << path;
    } else {
      found[path] = entry;
    }
  }
  EXPECT_EQ(found, files);
}

// The device rule, the metainfo's modaliases and the maintainer scripts' re-trigger each name
// exactly the table's bridges, made from it when the package is built.
TEST(Deb, EveryListOfTheBridgesItCarriesIsTheTable) {
  const DebFiles deb;
  const std::vector<UsbId> table = table_bridges();
  ASSERT_FALSE(table.empty());

  std::vector<std::string> faults;
  EXPECT_EQ(rule_bridges(deb.read("/usr/lib/udev/rules.d/60-flash-migration.rules"), faults),
            table);
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_EQ(modalias_bridges(deb.read("/usr/share/metainfo/" + kAppId + ".metainfo.xml")), table);
  EXPECT_EQ(script_bridges(deb.read("/DEBIAN/postinst")), table);
  EXPECT_EQ(script_bridges(deb.read("/DEBIAN/postrm")), table);

  // The one rule the package carries, under the name the inspection looks for, where the uaccess
  // tag is set before systemd's rules act on it.
  const std::string rules_folder = "/usr/lib/udev/rules.d/";
  std::vector<std::string> rules;
  for (const auto& [path, entry] : archive_entries()) {
    if (path.starts_with(rules_folder) && !entry.mode.starts_with("d"))
      rules.push_back(path.substr(rules_folder.size()));
  }
  ASSERT_EQ(rules, std::vector<std::string>{device_rule_file()});
  for (const std::string later : {"70-uaccess.rules", "73-seat-late.rules"})
    EXPECT_LT(rules[0], later);
}

std::vector<std::string> depends_names() {
  RunResult r = run({DPKG_DEB, "-f", kDeb, "Depends"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  std::istringstream clauses(r.out);
  for (std::string clause; std::getline(clauses, clause, ',');) {
    std::istringstream words(clause);
    std::string name;
    words >> name;
    names.push_back(name);
  }
  return names;
}

// Debian's own Qt 6 and libserialport, found by dpkg-shlibdeps in what the programs link, and no
// library of the package's own. No Boost: its shared library is named after its version, which
// Debian 13 no longer has.
TEST(Deb, DependsOnTheSystemsOwnLibrariesAndCarriesNone) {
  const std::vector<std::string> names = depends_names();
  for (const char* needed : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                             "libserialport0", "qt6-qpa-plugins"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
  }
  for (const std::string& name : names) EXPECT_FALSE(name.starts_with("libboost")) << name;
  for (const auto& [path, entry] : archive_entries())
    EXPECT_EQ(path.find(".so"), std::string::npos) << path;
}

// Debian's own package checker: no error and no warning (its informational notes are allowed).
TEST(Deb, LintianFindsNoErrorOrWarning) {
  ASSERT_NE(std::string(LINTIAN), "") << "lintian is missing: run scripts/setup.sh";
  RunResult r = run({LINTIAN, kDeb});
  std::vector<std::string> findings;
  for (const std::string& line : lines(r.out))
    if (line.starts_with("E: ") || line.starts_with("W: ")) findings.push_back(line);
  EXPECT_EQ(findings, std::vector<std::string>{}) << r.out << r.err;
}

TEST(Deb, ItsMetainfoAndMenuEntryPassTheirValidators) {
  ASSERT_NE(std::string(APPSTREAMCLI), "") << "appstreamcli is missing: run scripts/setup.sh";
  ASSERT_NE(std::string(DESKTOP_FILE_VALIDATE), "")
      << "desktop-file-validate is missing: run scripts/setup.sh";
  TempDir dir;
  RunResult unpacked = run({DPKG_DEB, "-x", kDeb, dir.path()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;

  const std::string metainfo = dir.at("usr/share/metainfo/" + kAppId + ".metainfo.xml");
  RunResult appstream = run({APPSTREAMCLI, "validate", "--no-net", metainfo});
  EXPECT_EQ(appstream.status, 0) << appstream.out << appstream.err;
  EXPECT_NE(read_file(metainfo).find("<launchable type=\"desktop-id\">" + kAppId + ".desktop<"),
            std::string::npos);

  const std::string entry = dir.at("usr/share/applications/" + kAppId + ".desktop");
  RunResult desktop = run({DESKTOP_FILE_VALIDATE, entry});
  EXPECT_EQ(desktop.status, 0) << desktop.out << desktop.err;
  EXPECT_EQ(desktop.out + desktop.err, "");
  const std::vector<std::string> entry_lines = lines(read_file(entry));
  for (const std::string& line : {std::string("Exec=flash_migration_gui"), "Icon=" + kAppId}) {
    EXPECT_NE(std::find(entry_lines.begin(), entry_lines.end(), line), entry_lines.end()) << line;
  }
}

}  // namespace
}  // namespace flash_migration::testing

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "core_test.h"
#include "settings_json.h"

namespace flash_migration::testing {
namespace {

// The whole record as one text, so that a failing case shows every field that differs.
std::string describe(const MigrationConfig& c) {
  std::ostringstream os;
  os << "name=" << c.name << "\nversion=" << c.version << "\nbaud_try=";
  for (const auto& b : c.baud_try) os << "[" << b << "]";
  if (c.baud_try_fault) os << " fault:" << *c.baud_try_fault;
  os << "\nerase_first=" << c.erase_first << "\nverify_after_flash=" << c.verify_after_flash
     << "\nimages=";
  for (const auto& e : c.images) {
    os << e.name << ":" << e.file;
    if (e.fault) os << " fault:" << *e.fault;
    os << ";";
  }
  os << "\nextra=" << c.extra.dump();
  return os.str();
}

using Edit = void (*)(MigrationConfig&);

struct Case {
  const char* label;
  const char* app;     // the app directory's settings file; nullptr: none
  const char* bundle;  // the bundle directory's; nullptr: none
  Edit expect;         // what the record holds beyond the defaults
};

const Case kCases[] = {
    {"no file", nullptr, nullptr, [](MigrationConfig&) {}},
    {"empty object ends the search", "{}", R"({"version":"bundle"})", [](MigrationConfig&) {}},
    {"invalid app file, valid bundle file", "{nope", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"empty file", "", R"({"version":"b"})", [](MigrationConfig& c) { c.version = "b"; }},
    {"white space only", " \n\t", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"a\"}", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"invalid UTF-8 in a string", "{\"version\":\"\xC3\x28\"}", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"overlong UTF-8", "{\"version\":\"\xC0\xAF\"}", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"text after the document", R"({"version":"a"} {})", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"white space after the document", "{\"version\":\"a\"}\r\n\t ", nullptr,
     [](MigrationConfig& c) { c.version = "a"; }},
    {"comments are not JSON", "{\"version\":\"a\"} // x", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"top level array", R"([{"version":"a"}])", nullptr, [](MigrationConfig&) {}},
    {"top level string", R"("x")", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"only version", R"({"version":"2.1.0"})", nullptr,
     [](MigrationConfig& c) { c.version = "2.1.0"; }},
    {"images renames firmware in place", R"({"images":{"firmware":"dravon.bin"}})", nullptr,
     [](MigrationConfig& c) { c.images[3].file = "dravon.bin"; }},
    {"images adds a fifth", R"({"images":{"extra":"x.bin","bootloader":"b.bin"}})", nullptr,
     [](MigrationConfig& c) {
       c.images[0].file = "b.bin";
       c.images.push_back({"extra", "x.bin", {}});
     }},
    {"images null: name stays, search goes on", R"({"name":"N","images":null})",
     R"({"version":"v"})",
     [](MigrationConfig& c) {
       c.name = "N";
       c.version = "v";
     }},
    {"images null and no other file", R"({"name":"N","images":null})", nullptr,
     [](MigrationConfig& c) { c.name = "N"; }},
    {"images a number", R"({"images":3,"version":"a"})", R"({"name":"B"})",
     [](MigrationConfig& c) {
       c.version = "a";
       c.name = "B";
     }},
    {"images a non-empty string", R"({"images":"x"})", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"images an empty string changes nothing", R"({"images":""})", R"({"version":"b"})",
     [](MigrationConfig&) {}},
    {"images an empty list changes nothing", R"({"images":[]})", R"({"version":"b"})",
     [](MigrationConfig&) {}},
    {"images a non-empty list is refused", R"({"images":[["firmware","f.bin"]]})",
     R"({"version":"b"})", [](MigrationConfig& c) { c.version = "b"; }},
    {"images member not a string", R"({"images":{"boot_app0":7,"new":null}})", nullptr,
     [](MigrationConfig& c) {
       c.images[2].file = "";
       c.images[2].fault =
           "migration_version.json: the file name of image boot_app0 must be a text, not a "
           "number.";
       c.images.push_back({"new", "",
                           "migration_version.json: the file name of image new must "
                           "be a text, not null."});
     }},
    {"Images with a capital is a further setting", R"({"Images":{"firmware":"f.bin"}})", nullptr,
     [](MigrationConfig& c) {
       c.extra["Images"] = {{"firmware", "f.bin"}};
     }},
    {"further members keep their order", R"({"zeta":1,"alpha":[true],"mid":{"k":null}})", nullptr,
     [](MigrationConfig& c) {
       c.extra["zeta"] = 1;
       c.extra["alpha"] = nlohmann::ordered_json::array({true});
       c.extra["mid"] = {{"k", nullptr}};
     }},
    {"a member named twice keeps its first place", R"({"x":1,"version":"a","y":2,"x":3,
      "version":"b"})",
     nullptr,
     [](MigrationConfig& c) {
       c.version = "b";
       c.extra["x"] = 3;
       c.extra["y"] = 2;
     }},
    {"an image named twice keeps its first place",
     R"({"images":{"new":"a.bin","firmware":"f.bin","new":"b.bin","firmware":"g.bin"}})", nullptr,
     [](MigrationConfig& c) {
       c.images[3].file = "g.bin";
       c.images.push_back({"new", "b.bin", {}});
     }},
    {"empty baud list", R"({"baud_try":[]})", nullptr,
     [](MigrationConfig& c) { c.baud_try.clear(); }},
    {"baud entries as text",
     R"({"baud_try":[115200,"57600",1.5,true,null,[1],{"a":1},-3,123456789012345678901234567890]})",
     nullptr,
     [](MigrationConfig& c) {
       c.baud_try = {"115200",    "57600", "1.5",
                     "true",      "null",  "[1]",
                     "{\"a\":1}", "-3",    "123456789012345678901234567890"};
     }},
    {"baud_try not a list", R"({"baud_try":115200})", nullptr,
     [](MigrationConfig& c) {
       c.baud_try_fault =
           "migration_version.json: baud_try must be a list of baud rates, not a "
           "number.";
     }},
    {"a later baud list clears the fault of an abandoned file",
     R"({"baud_try":"fast","images":true})", R"({"baud_try":[9600]})",
     [](MigrationConfig& c) { c.baud_try = {"9600"}; }},
    {"whole numbers as decimal text at any size",
     R"({"name":-98765432109876543210,"version":123456789012345678901234567890})", nullptr,
     [](MigrationConfig& c) {
       c.name = "-98765432109876543210";
       c.version = "123456789012345678901234567890";
     }},
    {"64-bit limits exactly", R"({"name":18446744073709551615,"version":-9223372036854775808})",
     nullptr,
     [](MigrationConfig& c) {
       c.name = "18446744073709551615";
       c.version = "-9223372036854775808";
     }},
    {"fraction and exponent stay numbers", R"({"name":1.50,"version":1e3})", nullptr,
     [](MigrationConfig& c) {
       c.name = "1.5";
       c.version = "1000.0";
     }},
    {"other values shown as JSON", R"({"name":[1,"a",null],"version":{"k":false}})", nullptr,
     [](MigrationConfig& c) {
       c.name = R"([1,"a",null])";
       c.version = R"({"k":false})";
     }},
    {"a repeated long number forgets the earlier digits",
     R"({"version":123456789012345678901234567890,"version":2.5})", nullptr,
     [](MigrationConfig& c) { c.version = "2.5"; }},
    {"escapes and non-ASCII text", R"({"name":"Dr\u00e4von \"X\"","version":"\ud83d\ude00"})",
     nullptr,
     [](MigrationConfig& c) {
       c.name = "Dr\xC3\xA4von \"X\"";
       c.version = "\xF0\x9F\x98\x80";
     }},
    {"flags", R"({"erase_first":0,"verify_after_flash":"false"})", nullptr,
     [](MigrationConfig& c) { c.erase_first = false; }},
};

class SettingsTest : public CoreTest {
 protected:
  SettingsTest() { set_dirs(scratch.make_dir("app"), scratch.make_dir("bundle")); }
  TempDir scratch;
};

TEST_F(SettingsTest, RecordForEachFile) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(scratch.at("app/migration_version.json"));
    std::filesystem::remove(scratch.at("bundle/migration_version.json"));
    if (c.app) scratch.write_file("app/migration_version.json", c.app);
    if (c.bundle) scratch.write_file("bundle/migration_version.json", c.bundle);
    MigrationConfig expected;
    c.expect(expected);
    EXPECT_EQ(describe(load_cfg()), describe(expected));
  }
  EXPECT_TRUE(lines.empty()) << "loading the settings must write nothing";
}

TEST_F(SettingsTest, FlagTruthTable) {
  const struct {
    const char* json;
    bool on;
  } cases[] = {
      {"false", false},
      {"null", false},
      {"0", false},
      {"0.0", false},
      {"-0", false},
      {"-0.0", false},
      {"0e7", false},
      {"\"\"", false},
      {"[]", false},
      {"{}", false},
      {"true", true},
      {"1", true},
      {"-1", true},
      {"0.5", true},
      {"\"false\"", true},
      {"\"0\"", true},
      {"[0]", true},
      {"{\"a\":0}", true},
      {"18446744073709551615", true},
      {"100000000000000000000000000000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    scratch.write_file("app/migration_version.json", std::string("{\"erase_first\":") + c.json +
                                                         ",\"verify_after_flash\":" + c.json + "}");
    const MigrationConfig cfg = load_cfg();
    EXPECT_EQ(cfg.erase_first, c.on);
    EXPECT_EQ(cfg.verify_after_flash, c.on);
  }
}

TEST_F(SettingsTest, DeepNestingIsPassedOverWithoutCrashing) {
  const std::size_t depth = 100000;
  scratch.write_file("app/migration_version.json",
                     "{\"name\":" + std::string(depth, '[') + std::string(depth, ']') + "}");
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  EXPECT_EQ(load_cfg().version, "b");
}

TEST_F(SettingsTest, NestingUpToTheLimitIsRead) {
  const std::size_t arrays = MAX_SETTINGS_DEPTH - 1;  // the top-level object is one level
  scratch.write_file("app/migration_version.json",
                     "{\"name\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}");
  EXPECT_EQ(load_cfg().name, std::string(arrays, '[') + std::string(arrays, ']'));
}

TEST_F(SettingsTest, WholeNumberBeyondDoubleRangeKeepsItsDigits) {
  const std::string digits = "9" + std::string(400, '7');
  scratch.write_file("app/migration_version.json", "{\"version\":" + digits + "}");
  EXPECT_EQ(load_cfg().version, digits);
}

TEST_F(SettingsTest, InvalidNumbersStayInvalid) {
  // Leading zeros, a lone minus, and a long number glued to a word must not become valid.
  for (const char* bad : {"{\"v\":0123456789012345678901}", "{\"v\":-}",
                          "{\"v\":1234567890123456789012x}", "{\"v\":--1234567890123456789012}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_settings_json(bad).has_value());
  }
}

TEST_F(SettingsTest, DirectoryInPlaceOfTheFileIsPassedOver) {
  scratch.make_dir("app/migration_version.json");
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  EXPECT_EQ(load_cfg().version, "b");
}

TEST_F(SettingsTest, FifoInPlaceOfTheFileDoesNotHang) {
  const std::string fifo = scratch.at("app/migration_version.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  EXPECT_EQ(load_cfg().version, "b");
}

TEST_F(SettingsTest, UnreadableFileIsPassedOver) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const auto p = scratch.write_file("app/migration_version.json", R"({"version":"a"})");
  std::filesystem::permissions(p, std::filesystem::perms::none);
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  EXPECT_EQ(load_cfg().version, "b");
}

TEST_F(SettingsTest, EachCallStartsFromTheDefaults) {
  scratch.write_file("app/migration_version.json", R"({"images":{"new":"n.bin"},"baud_try":[1]})");
  EXPECT_EQ(load_cfg().images.size(), 5u);
  std::filesystem::remove(scratch.at("app/migration_version.json"));
  EXPECT_EQ(describe(load_cfg()), describe(MigrationConfig{}));
}

}  // namespace
}  // namespace flash_migration::testing

/*
 * Writes JSON settings files into an app and a bundle directory and compares the record load_cfg
 * builds from them with the one expected. The app file is looked at first, and the bundle's counts
 * when the app's is absent or refused, or when its images member is of an unusable kind. A table
 * covers single documents, each expectation being an edit of the default record. The tests after
 * it cover what a table shows poorly: flag values, depth, sizes, NUL bytes and repeated loads.
 */
#include <sstream>
#include <string>

#include "core_test.h"
#include "locations.h"
#include "settings.h"
#include "settings_json.h"

namespace flash_migration::testing {
namespace {

// The whole record as one text, so that a failing case shows every field that differs.
std::string describe(const MigrationConfig& c) {
  std::ostringstream os;
  os << "name=" << c.name << "\nversion=" << c.version << "\nbaud_try=";
  for (const auto& b : c.baud_try) os << "[" << b << "]";
  // A fault is printed only when the optional holds one, so a record with a fault differs from one
  // without even where the values are the same.
  if (c.baud_try_fault) os << " fault:" << *c.baud_try_fault;
  os << "\nerase_first=" << c.erase_first << "\nverify_after_flash=" << c.verify_after_flash
     << "\nimages=";
  for (const auto& e : c.images) {
    os << e.name << ":" << e.file;
    if (e.fault) os << " fault:" << *e.fault;
    os << ";";
  }
  os << "\nextra=";
  for (const auto& e : c.extra) os << e.name << "=" << e.json << ";";
  return os.str();
}

using Edit = void (*)(MigrationConfig&);

// One row of the table: the two files to write and the edit that turns a default MigrationConfig
// into the expected one. A field the edit leaves alone is thereby expected to keep its default, so
// a row also catches a change it does not mention.
struct Case {
  const char* label;
  const char* app;     // the app directory's settings file; nullptr: none
  const char* bundle;  // the bundle directory's; nullptr: none
  Edit expect;         // what the record holds beyond the defaults
};

// The edits address the default images by position: 0 is bootloader, 2 is boot_app0 and 3 is
// firmware. There are four defaults, so an image with a new name lands at position 4. Changing the
// order of the defaults breaks these rows.
const Case kCases[] = {
    {"no file", nullptr, nullptr, [](MigrationConfig&) {}},
    {"empty object ends the search", "{}", R"({"version":"bundle"})", [](MigrationConfig&) {}},
    {"invalid app file, valid bundle file", "{nope", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"empty file", "", R"({"version":"b"})", [](MigrationConfig& c) { c.version = "b"; }},
    {"white space only", " \n\t", R"({"version":"b"})",
     [](MigrationConfig& c) { c.version = "b"; }},
    {"a byte-order mark at the start is passed over", "\xEF\xBB\xBF{\"version\":\"a\"}",
     R"({"version":"b"})", [](MigrationConfig& c) { c.version = "a"; }},
    {"a byte-order mark after white space is not", " \xEF\xBB\xBF{\"version\":\"a\"}",
     R"({"version":"b"})", [](MigrationConfig& c) { c.version = "b"; }},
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
       // The file names "extra" before "bootloader", yet bootloader is changed in its default
       // place and only the unknown name is appended: the order in the file matters for new images
       // alone.
       c.images[0].file = "b.bin";
       c.images.push_back({"extra", "x.bin", {}});
     }},
    {"images null: name stays, search goes on", R"({"name":"N","images":null})",
     R"({"version":"v"})",
     [](MigrationConfig& c) {
       // Null images do not undo what the same file has already set. The name N from the app file
       // stays, the search moves on, and the bundle's version is laid over the same record.
       c.name = "N";
       c.version = "v";
     }},
    {"images null and no other file", R"({"name":"N","images":null})", nullptr,
     [](MigrationConfig& c) { c.name = "N"; }},
    {"images a number", R"({"images":3,"version":"a"})", R"({"name":"B"})",
     [](MigrationConfig& c) {
       // Both files contribute here too: version comes from the app file because the bundle names
       // none, and name comes from the bundle. Had both given a version, the later file's would
       // stand, as the baud list row below shows for its member.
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
       // A file name of the wrong kind is a fault of that one image, not of the whole file. The
       // default file name is cleared rather than kept, and the message is stored in the record;
       // an image with a new name is still appended, with its own fault.
       c.images[2].file = "";
       c.images[2].fault =
           "migration_version.json: the file name of image boot_app0 must be a text, not a "
           "number.";
       c.images.push_back({"new", "",
                           "migration_version.json: the file name of image new must "
                           "be a text, not null."});
     }},
    {"an image whose name would act on the display is named printably",
     R"({"images":{"a\nERROR: b\u001b[2J\u2028":7}})", nullptr,
     [](MigrationConfig& c) {
       // The record keeps the name byte for byte; only the message replaces characters. Line feed,
       // escape and U+2028 each become one question mark, the last although it takes three bytes
       // in UTF-8.
       c.images.push_back({"a\nERROR: b\x1b[2J\xE2\x80\xA8", "",
                           "migration_version.json: the file name of image a?ERROR: b?[2J? must "
                           "be a text, not a number."});
     }},
    {"Images with a capital is a further setting", R"({"Images":{"firmware":"f.bin"}})", nullptr,
     [](MigrationConfig& c) {
       // Names are matched with regard to case, so this member touches no image and is kept as
       // JSON text among the further settings.
       c.extra = {{"Images", R"({"firmware":"f.bin"})"}};
     }},
    {"further members keep their order", R"({"zeta":1,"alpha":[true],"mid":{"k":null}})", nullptr,
     [](MigrationConfig& c) {
       c.extra = {{"zeta", "1"}, {"alpha", "[true]"}, {"mid", R"({"k":null})"}};
     }},
    {"a member named twice keeps its first place", R"({"x":1,"version":"a","y":2,"x":3,
      "version":"b"})",
     nullptr,
     [](MigrationConfig& c) {
       // The last value wins but the first position is kept: x is given as 1 and then 3, so the
       // result is x=3 ahead of y=2, not y ahead of x.
       c.version = "b";
       c.extra = {{"x", "3"}, {"y", "2"}};
     }},
    {"an image named twice keeps its first place",
     R"({"images":{"new":"a.bin","firmware":"f.bin","new":"b.bin","firmware":"g.bin"}})", nullptr,
     [](MigrationConfig& c) {
       // The same rule one level down: "new" is appended once, with its second file name, and
       // firmware ends as g.bin in its default place.
       c.images[3].file = "g.bin";
       c.images.push_back({"new", "b.bin", {}});
     }},
    {"empty baud list", R"({"baud_try":[]})", nullptr,
     [](MigrationConfig& c) { c.baud_try.clear(); }},
    {"baud entries as text",
     R"({"baud_try":[115200,"57600",1.5,true,null,[1],{"a":1},-3,123456789012345678901234567890]})",
     nullptr,
     [](MigrationConfig& c) {
       // Entries are turned into text one for one and none is dropped or judged here, so even
       // true, -3 and a nested list reach the record.
       c.baud_try = {"115200",    "57600", "1.5",
                     "true",      "null",  "[1]",
                     "{\"a\":1}", "-3",    "123456789012345678901234567890"};
     }},
    {"baud_try not a list", R"({"baud_try":115200})", nullptr,
     [](MigrationConfig& c) {
       // The edit leaves baud_try alone, so the default rates stay in the record beside the fault;
       // code that uses the list has to look at baud_try_fault as well.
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
       // These are the largest unsigned and the smallest signed 64-bit values. Passing through a
       // double would round the first to 18446744073709551616.
       c.name = "18446744073709551615";
       c.version = "-9223372036854775808";
     }},
    {"fraction and exponent stay numbers", R"({"name":1.50,"version":1e3})", nullptr,
     [](MigrationConfig& c) {
       // Numbers with a fraction or exponent are printed afresh from their value: 1.50 loses its
       // last zero, and 1e3 gains ".0", which keeps it distinct from the whole number 1000.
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
    {"a number no double holds does not drop the file",
     R"({"version":"2.4.1","images":{"firmware":"dravon.bin"},"scale":1e400})",
     R"({"version":"bundle"})",
     [](MigrationConfig& c) {
       // 1e400 is past the largest double, about 1.8e308. The file is used all the same, so the
       // bundle's version must not appear, and the number is kept as its own text.
       c.version = "2.4.1";
       c.images[3].file = "dravon.bin";
       c.extra = {{"scale", "1e400"}};
     }},
    {"a lone surrogate escape does not drop the file",
     R"({"name":"A\udc00B","images":{"firmware":"dravon.bin"},"note":["\uDC00","\ud83d\ude00\ud83d"]})",
     R"({"version":"bundle"})",
     [](MigrationConfig& c) {
       // A lone surrogate has no UTF-8 form and becomes U+FFFD, the bytes EF BF BD. The literal is
       // split because a B directly after \xBD would be read as a further hex digit.
       c.name =
           "A\xEF\xBF\xBD"
           "B";
       c.images[3].file = "dravon.bin";
       // Inside a value kept as JSON, a lone surrogate stays an escape, in lower case, instead of
       // becoming U+FFFD. The proper pair before it is written out as UTF-8.
       c.extra = {{"note", "[\"\\udc00\",\"\xF0\x9F\x98\x80\\ud83d\"]"}};
     }},
    {"numbers no double holds are shown as written",
     R"({"name":1e400,"version":-1E-400,"baud_try":[4.9e-324,2.5e-310,1.5e6,0e5,-0.0,1E2]})",
     nullptr,
     [](MigrationConfig& c) {
       // One overflows a double and the other underflows to zero, so both keep their written form,
       // down to the capital E and the sign.
       c.name = "1e400";
       c.version = "-1E-400";
       // The first two are too small for a normal double but still representable, so they are
       // printed as numbers. 0e5 is truly zero and gives 0.0, whereas -1E-400 above has a digit
       // other than zero and is not reduced to it.
       c.baud_try = {"4.9e-324", "2.5e-310", "1500000.0", "0.0", "-0.0", "100.0"};
     }},
    {"whole numbers keep their digits below the top level",
     R"({"name":[123456789012345678901234567890],"version":{"k":[-18446744073709551616]},
         "more":{"a":[[99999999999999999999]],"b":-0}})",
     nullptr,
     [](MigrationConfig& c) {
       c.name = "[123456789012345678901234567890]";
       c.version = R"({"k":[-18446744073709551616]})";
       c.extra = {{"more", R"({"a":[[99999999999999999999]],"b":0})"}};
     }},
    {"-0 is the whole number 0, wherever it stands",
     R"({"name":-0,"version":[-0,-0.0],"baud_try":[-0]})", nullptr,
     [](MigrationConfig& c) {
       // Without a fraction or exponent, -0 is a whole number and loses its sign; -0.0 is not and
       // keeps it.
       c.name = "0";
       c.version = "[0,-0.0]";
       c.baud_try = {"0"};
     }},
    {"19 digits just outside 64 bits",
     R"({"name":-9999999999999999999,"version":[-9223372036854775809]})", nullptr,
     [](MigrationConfig& c) {
       // Counting digits cannot tell whether a number fits: the smallest signed 64-bit value,
       // -9223372036854775808, has 19 digits as well, and the second number here is just one below
       // it.
       c.name = "-9999999999999999999";
       c.version = "[-9223372036854775809]";
     }},
    {"a repeated member forgets a long number below its first value",
     R"({"baud_try":[123456789012345678901234567890],"baud_try":[2.5]})", nullptr,
     [](MigrationConfig& c) { c.baud_try = {"2.5"}; }},
    {"further members as compact JSON, objects without repeated names",
     R"({"o" : { "a":1, "b":[ 2 ], "a":{"c":3,"c":4} }, "s":"\u0001\n\"\\\/\u00e4\u007f",
         "e" : [ ], "f":{ }})",
     nullptr,
     [](MigrationConfig& c) {
       // In o the second "a" replaces the first but stands before "b", and within it c is 4, not
       // 3. In s the control character U+0001 stays escaped, while \/ becomes a plain slash and
       // U+007F is written as a raw byte.
       c.extra = {{"o", R"({"a":{"c":4},"b":[2]})"},
                  {"s", "\"\\u0001\\n\\\"\\\\/\xC3\xA4\x7F\""},
                  {"e", "[]"},
                  {"f", "{}"}};
     }},
    {"names match after their escapes are read",
     R"({"na\u006De":"N","\u0069mages":{"firm\u0077are":"f.bin"}})", nullptr,
     [](MigrationConfig& c) {
       c.name = "N";
       c.images[3].file = "f.bin";
     }},
    {"a file name no file can have",
     R"({"images":{"firmware":"dravon\udc00.bin","boot_app0":"app0.bin\u0000.txt"}})", nullptr,
     [](MigrationConfig& c) {
       // A NUL or a lone surrogate in a file name is a fault, unlike in the name member, where a
       // surrogate is replaced: a replaced character would name a different file.
       c.images[2].file = "";
       c.images[2].fault =
           "migration_version.json: the file name of image boot_app0 holds \\u0000, which no "
           "file name can hold.";
       c.images[3].file = "";
       c.images[3].fault =
           "migration_version.json: the file name of image firmware holds \\udc00, which no file "
           "name can hold.";
     }},
};

// Fixture with an app and a bundle directory of its own for each test. The member scratch is
// constructed before the constructor body runs, so the directories can be made there even though
// it is declared below.
class SettingsTest : public CoreTest {
 protected:
  SettingsTest() { set_dirs(scratch.make_dir("app"), scratch.make_dir("bundle")); }
  TempDir scratch;
};

TEST_F(SettingsTest, RecordForEachFile) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // The cases share one pair of directories, so both files go first; otherwise a row with
    // nullptr would read what the row before it left. Removing a file that does not exist is no
    // error.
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

// False, null, zero and the empty text, list and object turn a flag off; other values turn it on,
// including the texts "false" and "0". Numbers are judged by their digits, not as doubles: 1e-400
// is on, 0.000e-999 is off. Both flags are on by default, so the off rows are the ones that prove
// the member was read.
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
      {"1e-400", true},  // no double tells it from zero, but its digits do
      {"1e400", true},
      {"0.000e-999", false},
      {"-0E+0", false},
      {"0.0000001", true},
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
  // Well-formed JSON, so only its depth can have it refused. A reader that recursed once per level
  // without a limit could run out of stack here.
  const std::size_t depth = 100000;
  scratch.write_file("app/migration_version.json",
                     "{\"name\":" + std::string(depth, '[') + std::string(depth, ']') + "}");
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  EXPECT_EQ(load_cfg().version, "b");
}

// The top-level object is the first level: 64 levels are read, 65 are passed over.
TEST_F(SettingsTest, NestingAtTheDepthLimit) {
  auto lists = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // Wraps a plain 0 from the inside out: objects(2) is {"k":{"k":0}}. The 0 adds no level, so n is
  // the exact depth, as with lists.
  auto objects = [](std::size_t n) {
    std::string s = "0";
    for (std::size_t i = 0; i < n; ++i) s = "{\"k\":" + s + "}";
    return s;
  };
  const std::size_t below = MAX_SETTINGS_DEPTH - 1;  // levels below the top-level object
  // Lists and objects draw on one common count: with a limit of 64, a list around 62 objects makes
  // 1 + 1 + 62 = 64 levels and is read. In the last row the empty list under "a" is closed before
  // "b" begins, and b reaches 1 + 1 + 63 = 65.
  const struct {
    std::string name;  // the value of the member "name"
    bool read;
  } cases[] = {
      {lists(below), true},
      {lists(below + 1), false},
      {objects(below), true},
      {objects(below + 1), false},
      {"[" + objects(below - 1) + "]", true},
      {"[" + objects(below) + "]", false},
      {"{\"a\":[]," + std::string("\"b\":") + lists(below) + "}", false},
  };
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch.write_file("app/migration_version.json", "{\"name\":" + c.name + "}");
    const MigrationConfig cfg = load_cfg();
    // The values are written compactly, without repeated names, so a file that is read gives back
    // the same text. A refused file must leave nothing behind: the name is the default again and
    // the version comes from the bundle.
    EXPECT_EQ(cfg.name, c.read ? c.name : MigrationConfig{}.name);
    EXPECT_EQ(cfg.version, c.read ? "" : "b");
  }
}

TEST_F(SettingsTest, WholeNumberBeyondDoubleRangeKeepsItsDigits) {
  // 401 digits, while the largest double has 309. The number is then placed at the top level, in a
  // list, as a negative rate and inside a further setting, since each reaches the record as text
  // in its own way.
  const std::string digits = "9" + std::string(400, '7');
  scratch.write_file("app/migration_version.json", "{\"version\":" + digits + ",\"name\":[" +
                                                       digits + "],\"baud_try\":[-" + digits +
                                                       "],\"x\":{\"y\":" + digits + "}}");
  const MigrationConfig cfg = load_cfg();
  EXPECT_EQ(cfg.version, digits);
  EXPECT_EQ(cfg.name, "[" + digits + "]");
  EXPECT_EQ(cfg.baud_try, std::vector<std::string>{"-" + digits});
  ASSERT_EQ(cfg.extra.size(), 1u);
  EXPECT_EQ(cfg.extra[0].json, "{\"y\":" + digits + "}");
}

// A rate list of real use holds a handful; one of millions would take far more memory than its
// file and could never be tried through. The edge: the longest list kept, and one more.
TEST_F(SettingsTest, ARateListPastTheLimitIsAFaultOfTheFile) {
  for (const std::size_t n : {MAX_BAUD_RATES, MAX_BAUD_RATES + 1}) {
    SCOPED_TRACE(n);
    // The list starts with one rate and the loop begins at 1, so it ends with exactly n entries.
    std::string list = "[9600";
    for (std::size_t i = 1; i < n; ++i) list += ",9600";
    scratch.write_file("app/migration_version.json", "{\"baud_try\":" + list + "]}");
    const MigrationConfig cfg = load_cfg();
    if (n == MAX_BAUD_RATES) {
      EXPECT_EQ(cfg.baud_try, std::vector<std::string>(n, "9600"));
      EXPECT_FALSE(cfg.baud_try_fault.has_value());
    } else {
      // A list that is too long is not cut to the limit: the default rates stay, and the fault
      // gives the number found, here 1001.
      EXPECT_EQ(cfg.baud_try, MigrationConfig{}.baud_try);
      EXPECT_EQ(cfg.baud_try_fault,
                "migration_version.json: baud_try lists 1001 baud rates; a run tries at most "
                "1000.");
    }
  }
}

TEST_F(SettingsTest, InvalidNumbersStayInvalid) {
  // Leading zeros, a lone minus, and a long number glued to a word must not become valid.
  for (const char* bad : {"{\"v\":0123456789012345678901}", "{\"v\":-}",
                          "{\"v\":1234567890123456789012x}", "{\"v\":--1234567890123456789012}"}) {
    SCOPED_TRACE(bad);
    // Asks the parser directly, because load_cfg would pass over a refused file and show only
    // defaults.
    EXPECT_FALSE(read_json_object(bad).has_value());
  }
}

// A NUL byte is not white space: nothing but space, tab, line feed and carriage return may stand
// between the tokens or after the document.
TEST_F(SettingsTest, NulIsNotWhiteSpace) {
  using namespace std::string_literals;
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  for (const std::string& file :
       {"{\"name\":\"A\"}\0"s, "{\"name\":\"A\"}\0more text"s, "{\"name\":\"A\"}\n\0{}"s,
        "\0{\"name\":\"A\"}"s, "{\"name\":\0\"A\"}"s, "{\"name\":\"A\0\"}"s}) {
    // PrintToString escapes the NUL bytes, so the trace shows where in the file they stand.
    SCOPED_TRACE(::testing::PrintToString(file));
    // The texts must remain std::string with the s suffix: taken as plain C strings they would end
    // at the first NUL, and the first two cases would turn into valid documents.
    scratch.write_file("app/migration_version.json", file);
    const MigrationConfig cfg = load_cfg();
    EXPECT_EQ(cfg.name, MigrationConfig{}.name);
    EXPECT_EQ(cfg.version, "b");
  }
}

// A directory under the file's name counts as no settings file, so the search goes on to the
// bundle instead of ending with an error.
TEST_F(SettingsTest, DirectoryInPlaceOfTheFileIsPassedOver) {
  scratch.make_dir("app/migration_version.json");
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  EXPECT_EQ(load_cfg().version, "b");
}

TEST_F(SettingsTest, EachCallStartsFromTheDefaults) {
  scratch.write_file("app/migration_version.json", R"({"images":{"new":"n.bin"},"baud_try":[1]})");
  // Four default images and the new one. If load_cfg kept its record between calls, the fifth
  // image and the rate 1 would still be there in the comparison below, after the file is gone.
  EXPECT_EQ(load_cfg().images.size(), 5u);
  std::filesystem::remove(scratch.at("app/migration_version.json"));
  EXPECT_EQ(describe(load_cfg()), describe(MigrationConfig{}));
}

}  // namespace
}  // namespace flash_migration::testing

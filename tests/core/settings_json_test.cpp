/*
 * Checks the JSON reader on two levels: which documents read_json_object accepts and how it merges
 * repeated names, then what a JsonValue tells about a single value. The first part feeds whole
 * documents and looks at the member list, or at its absence when the text is refused. The second
 * part wraps each value in an object of one member and takes it out with value_of. A value depends
 * on the text it was read from, so that text has to stay alive while the value is used.
 */
#include "settings_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flash_migration::testing {
namespace {

using namespace std::string_literals;

// GoogleTest's printer escapes control bytes and the like, so a failing row stays readable even
// when it holds a NUL or malformed UTF-8.
std::string show(std::string_view bytes) { return ::testing::PrintToString(std::string(bytes)); }

TEST(ReadJsonObject, AcceptsEveryValidDocument) {
  for (const std::string& doc : {
           "{}"s,
           " \t\r\n{ \t\r\n} \t\r\n"s,
           R"({"a":[0,-0,1,-1,0.5,-0.0e+1,1E-2,1e2,12345678901234567890123,1e400,1e-400]})"s,
           R"({"a":"\"\\\/\b\f\n\r\t\u0000\u001F\u00e4\uFFFF"})"s,
           R"({"a":"\ud83d\ude00","b":"\udc00","c":"\ud800\ud800","d":"\udbff x"})"s,
           R"({"a":"\ud800\u0041"})"s,
           "{\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\x7F\":null}"s,
           R"({"":true,"":false,"a":{"b":{"c":[[],{}]}}})"s,
       }) {
    SCOPED_TRACE(show(doc));
    EXPECT_TRUE(read_json_object(doc).has_value());
  }
}

// As Windows PowerShell's Out-File -Encoding utf8 and older Notepad write a file; anywhere but at
// the very start it is refused below.
TEST(ReadJsonObject, PassesOverAByteOrderMarkAtTheStart) {
  EXPECT_TRUE(read_json_object("\xEF\xBB\xBF{}").has_value());
  const auto members = read_json_object("\xEF\xBB\xBF \r\n{\"a\":\"\xEF\xBB\xBF\"}");
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ((*members)[0].name, "a");
  // Within a text, U+FEFF is a character like any other.
  EXPECT_EQ((*members)[0].value.text(), "\xEF\xBB\xBF");
}

// The s suffix keeps the full length of each literal. Without it the row with a NUL after the
// braces would shrink to a plain empty object, which is valid, and the test would fail.
TEST(ReadJsonObject, RefusesWhatIsNotOneDocumentWithAnObjectOnTop) {
  for (const std::string& doc : {
           ""s,
           " "s,
           "[]"s,
           "\"{}\""s,
           "1"s,
           "null"s,
           "{}{}"s,
           "{} x"s,
           "{}\0"s,
           "{}\f"s,                           // form feed is not JSON white space
           "{}\v"s,                           // nor is vertical tab
           "{}\xC2\xA0"s,                     // nor U+00A0
           "\xEF\xBB\xBF"s,                   // a byte-order mark, and nothing after it
           "\xEF\xBB\xBF\xEF\xBB\xBF{}"s,     // two of them
           " \xEF\xBB\xBF{}"s,                // one after white space
           "{}\xEF\xBB\xBF"s,                 // one after the document
           "{\"a\":1,\xEF\xBB\xBF\"b\":2}"s,  // one inside it
           "\xEF\xBB{}"s,                     // a cut one
           "{"s,
           "{\"a\":1"s,
           "{\"a\":1,}"s,
           "{,}"s,
           "{\"a\"}"s,
           "{\"a\" 1}"s,
           "{\"a\"::1}"s,
           "{a:1}"s,
           "{'a':1}"s,
           "{\"a\":1 \"b\":2}"s,
           "{\"a\":[1,]}"s,
           "{\"a\":[,1]}"s,
           "{\"a\":[1 2]}"s,
           "{\"a\":]}"s,
           "{\"a\":01}"s,
           "{\"a\":-01}"s,
           "{\"a\":1.}"s,
           "{\"a\":.5}"s,
           "{\"a\":1e}"s,
           "{\"a\":1e+}"s,
           "{\"a\":+1}"s,
           "{\"a\":-}"s,
           "{\"a\":0x10}"s,
           "{\"a\":NaN}"s,
           "{\"a\":Infinity}"s,
           "{\"a\":tru}"s,
           "{\"a\":nul}"s,
           "{\"a\":True}"s,
           "{\"a\":\"x}"s,
           "{\"a\":\"\\x\"}"s,
           "{\"a\":\"\\u12\"}"s,
           "{\"a\":\"\\u12g4\"}"s,
           "{\"a\":\"\\ud800\\u12\"}"s,
           "{\"a\":\"\\\"}"s,
           "{\"a\":\"tab\there\"}"s,
           "{\"a\":\"line\nbreak\"}"s,
           "{\"a\":\"\x1F\"}"s,
           "{\"a\":\"\x80\"}"s,              // a stray continuation byte
           "{\"a\":\"\xC3\"}"s,              // a cut sequence
           "{\"a\":\"\xC0\xAF\"}"s,          // overlong
           "{\"a\":\"\xED\xA0\x80\"}"s,      // an encoded surrogate
           "{\"a\":\"\xF4\x90\x80\x80\"}"s,  // past U+10FFFF
           "{\"a\":\"\xFF\"}"s,
           "{\"\xC3\x28\":1}"s,
           "{\"a\":1}/* comment */"s,
           "{\"a\":1} // comment"s,
       }) {
    SCOPED_TRACE(show(doc));
    EXPECT_FALSE(read_json_object(doc).has_value());
  }
}

TEST(ReadJsonObject, MembersKeepTheirFirstPlaceAndTakeTheirLastValue) {
  const auto members =
      read_json_object(R"({"b":1,"a":2,"b":[3],"\u0062":4,"c":5,"a":6,"b\u0000":7})");
  ASSERT_TRUE(members.has_value());
  std::vector<std::string> seen;
  // json() gives the value as written in the document, so the numbers can be compared as text.
  for (const JsonMember& m : *members) seen.push_back(m.name + "=" + std::string(m.value.json()));
  EXPECT_EQ(seen, (std::vector<std::string>{"b=4", "a=6", "c=5", "b\0=7"s}));
}

TEST(ReadJsonObject, NamesThatDifferOnlyInALoneSurrogateStayApart) {
  const auto members = read_json_object(R"({"\udc00":1,"\udc01":2,"\udc00":3})");
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].name, "\xEF\xBF\xBD");
  EXPECT_EQ((*members)[0].value.json(), "3");
  EXPECT_EQ((*members)[1].value.json(), "2");
}

// The value of the only member of `doc`, which must outlive it. A `doc` that is not such an object
// fails the test and gives null, so that the other rows of a table still run.
JsonValue value_of(const std::string& doc) {
  const std::optional<std::vector<JsonMember>> members = read_json_object(doc);
  if (!members || members->size() != 1) {
    ADD_FAILURE() << "not an object of one member: " << show(doc);
    return JsonValue("null");
  }
  // Returned by value, because the member list itself ends with this function.
  return members->front().value;
}

TEST(JsonValue, TextAndCompactJson) {
  // Integers keep their digits at any length, though -0 becomes 0. Numbers with a fraction or
  // exponent take a short form that still reads as a float, so 1.5e6 gives 1500000.0. Those
  // outside the range of a double, such as 1e400, stay as written, but 0e-999 is a true zero and
  // gives 0.0.
  const struct {
    const char* json;
    // Differs from the compact form for strings only: no quotes, escapes resolved, and U+FFFD in
    // place of each lone surrogate.
    const char* text;
    const char* compact;
  } cases[] = {
      {R"("plain")", "plain", R"("plain")"},
      {R"("a\"b\\c\/d")", "a\"b\\c/d", R"("a\"b\\c/d")"},
      {R"("\b\f\n\r\t\u0001\u001f\u007f")", "\b\f\n\r\t\x01\x1f\x7f",
       R"("\b\f\n\r\t\u0001\u001f)"
       "\x7f\""},
      {R"("\u00E4\u20AC\uD83D\uDE00")", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {R"("\uDC00|\ud800|\ud800\ud800\udc00|\udbffA")",
       "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD\xF0\x90\x80\x80|\xEF\xBF\xBD"
       "A",
       "\"\\udc00|\\ud800|\\ud800\xF0\x90\x80\x80|\\udbffA\""},
      {"0", "0", "0"},
      {"-0", "0", "0"},
      {"-1", "-1", "-1"},
      {"-10", "-10", "-10"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890",
       "-123456789012345678901234567890"},
      {"[-0,{\"a\":-0},-0.0]", "[0,{\"a\":0},-0.0]", "[0,{\"a\":0},-0.0]"},
      {"123456789012345678901234567890", "123456789012345678901234567890",
       "123456789012345678901234567890"},
      {"1.50", "1.5", "1.5"},
      {"1.5e6", "1500000.0", "1500000.0"},
      {"1E+2", "100.0", "100.0"},
      {"-2.5E-3", "-0.0025", "-0.0025"},
      {"1e100", "1e+100", "1e+100"},
      {"0.0", "0.0", "0.0"},
      {"-0.0", "-0.0", "-0.0"},
      {"0e-999", "0.0", "0.0"},
      {"1e400", "1e400", "1e400"},
      {"-1e400", "-1e400", "-1e400"},
      {"1e-400", "1e-400", "1e-400"},
      {"4.9e-324", "4.9e-324", "4.9e-324"},  // subnormal
      {"2.2250738585072014e-308", "2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"true", "true", "true"},
      {"null", "null", "null"},
      {"[ 1 , [ ] , { } , \"x\" ]", R"([1,[],{},"x"])", R"([1,[],{},"x"])"},
      {R"({ "a" : 1 , "b" : { "a" : 2 , "a" : 3 } , "a" : [ 4 ] })", R"({"a":[4],"b":{"a":3}})",
       R"({"a":[4],"b":{"a":3}})"},
      {R"({"\u0061":1,"a":2,"\n":3,"\udc00":4,"\uDC00":5})", R"({"a":2,"\n":3,"\udc00":5})",
       R"({"a":2,"\n":3,"\udc00":5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Kept in a variable, because `v` is used across several statements and needs this text
    // throughout.
    const std::string doc = std::string("{\"v\":") + c.json + "}";
    const JsonValue v = value_of(doc);
    EXPECT_EQ(v.text(), c.text);
    EXPECT_EQ(v.compact_json(), c.compact);
    // The compact form reads back to itself.
    EXPECT_EQ(value_of("{\"v\":" + v.compact_json() + "}").compact_json(), c.compact);
  }
}

// Each of the 1000 names comes three times: k5 gets 5, 1005 and 2005, and only 2005 remains, in
// the place of the first.
TEST(JsonValue, ManyRepeatedNamesInANestedObject) {
  std::string doc = "{\"v\":{";
  for (int i = 0; i < 3000; ++i)
    doc += "\"k" + std::to_string(i % 1000) + "\":" + std::to_string(i) + ",";
  // Closes the object with a member that has no comma after it, since a trailing comma is refused.
  doc += "\"end\":0}}";
  std::string expected = "{";
  for (int i = 0; i < 1000; ++i)
    expected += "\"k" + std::to_string(i) + "\":" + std::to_string(2000 + i) + ",";
  expected += "\"end\":0}";
  EXPECT_EQ(value_of(doc).compact_json(), expected);
}

TEST(JsonValue, KindsAndEmptiness) {
  const struct {
    const char* json;
    JsonKind kind;
    bool empty;
    // Decided on the digits, not on a converted double: 1e-400 would underflow to 0 there, but it
    // is not zero here. The string "0" is not zero either.
    bool zero;
  } cases[] = {
      {"null", JsonKind::kNull, false, false},     {"false", JsonKind::kFalse, false, false},
      {"true", JsonKind::kTrue, false, false},     {"0", JsonKind::kNumber, false, true},
      {"-0.00e9", JsonKind::kNumber, false, true}, {"0.001", JsonKind::kNumber, false, false},
      {"1e-400", JsonKind::kNumber, false, false}, {"-1", JsonKind::kNumber, false, false},
      {"\"\"", JsonKind::kString, true, false},    {"\" \"", JsonKind::kString, false, false},
      {"\"0\"", JsonKind::kString, false, false},  {"[]", JsonKind::kArray, true, false},
      {"[ \n ]", JsonKind::kArray, true, false},   {"[0]", JsonKind::kArray, false, false},
      {"{ }", JsonKind::kObject, true, false},     {"{\"\":0}", JsonKind::kObject, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string doc = std::string("{\"v\":") + c.json + "}";
    const JsonValue v = value_of(doc);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(v.is_empty(), c.empty);
    EXPECT_EQ(v.is_zero(), c.zero);
  }
}

TEST(JsonValue, LoneSurrogateOfAString) {
  EXPECT_EQ(value_of(R"({"v":"ok \ud83d\ude00"})").lone_surrogate(), std::nullopt);
  EXPECT_EQ(value_of(R"({"v":"a\ud83d\ud83d\ude00"})").lone_surrogate(), u'\xd83d');
  EXPECT_EQ(value_of(R"({"v":"\uDFFF"})").lone_surrogate(), u'\xdfff');
  // Looks only at a string itself, so a lone surrogate inside an array is not reported.
  EXPECT_EQ(value_of(R"({"v":["\udc00"]})").lone_surrogate(), std::nullopt);
}

TEST(JsonValue, ElementsInOrder) {
  std::vector<std::string> seen;
  value_of(R"({"v":[ 1 ,"a", [2, 3] ,{"k":[]},null ]})").for_each_element([&](JsonValue e) {
    // Copied into a string, because the document is a temporary that is gone after this statement.
    // Spaces inside an element are kept, as in [2, 3], while those around it are not.
    seen.emplace_back(e.json());
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "\"a\"", "[2, 3]", "{\"k\":[]}", "null"}));
}

}  // namespace
}  // namespace flash_migration::testing

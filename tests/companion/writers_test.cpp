// The JSON and CSV writers and the progress line.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "companion/csv.h"
#include "companion/json_writer.h"
#include "companion/progress.h"

namespace cokmap::companion {
namespace {

TEST(JsonWriter, NestedDocument) {
  std::ostringstream out;
  JsonWriter json(out);
  // The calls chain on one writer, which keeps track of the open containers and puts in commas and
  // indentation. The argument's type picks the form: 0.1f is printed as a float, "0.1", not with
  // the digits of its double value. JSON has no NaN, so the fault becomes null.
  json.beginObject()
      .key("deck")
      .value("meuse \"a\"\n.dat")
      .key("nodes")
      .value(int32_t{12})
      .key("estimate")
      .value(0.1f)
      .key("ratio")
      .value(0.25)
      .key("fault")
      .value(std::numeric_limits<double>::quiet_NaN())
      .key("ok")
      .value(true)
      .key("bands")
      .beginArray()
      .value("estimate 1")
      .null()
      .endArray()
      .key("empty")
      .beginObject()
      .endObject()
      .endObject();
  // Closing the outer object is not enough to end the document; finish() confirms that nothing is
  // left open.
  json.finish();
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"deck\": \"meuse \\\"a\\\"\\n.dat\",\n"
            "  \"nodes\": 12,\n"
            "  \"estimate\": 0.1,\n"
            "  \"ratio\": 0.25,\n"
            "  \"fault\": null,\n"
            "  \"ok\": true,\n"
            "  \"bands\": [\n"
            "    \"estimate 1\",\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}\n");
  EXPECT_EQ(jsonQuoted(std::string("\x01\t\\", 3)), "\"\\u0001\\t\\\\\"");
}

// JSON text is UTF-8 (a deck's line quoted in a finding may be in any
// encoding): well-formed sequences stay as they are, every other byte
// becomes U+FFFD.
TEST(JsonWriter, StringsAreWellFormedUtf8) {
  // The replacement goes byte by byte, not once per bad sequence: the three bytes of the surrogate
  // give three marks. In the Latin-1 row, E9 announces a three-byte sequence, but the "t" after it
  // cannot continue one, so E9 alone is replaced and the "t" is kept. 7F is plain ASCII and needs
  // no escape.
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"r\xC3\xA9sultat", "\"r\xC3\xA9sultat\""},                              // é
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},  // € and a 4-byte one
      {"1x\xC3", "\"1x\\ufffd\""},                                             // cut at the end
      {"\xFF\xFE", "\"\\ufffd\\ufffd\""},                                      // never UTF-8
      {"\xE9t\xE9", "\"\\ufffdt\\ufffd\""},                                    // Latin-1
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                                      // overlong '/'
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                           // a surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},                // beyond U+10FFFF
      {"\x7F", "\"\x7F\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonQuoted(c.text), c.quoted) << c.text;
}

TEST(JsonWriter, MisuseIsCaught) {
  std::ostringstream out;
  {
    JsonWriter json(out);
    json.beginObject();
    // The refused call leaves the object open, which is what the next two checks rely on. The
    // writer is then destroyed unfinished, and that must not throw.
    EXPECT_THROW(json.value(1.0), std::logic_error);  // no key
    EXPECT_THROW(json.endArray(), std::logic_error);
    EXPECT_THROW(json.finish(), std::logic_error);  // unclosed
  }
  {
    JsonWriter json(out);
    json.value(true);
    EXPECT_THROW(json.value(false), std::logic_error);  // second top-level value
    EXPECT_THROW(json.key("x"), std::logic_error);
  }
}

TEST(Csv, QuotingRules) {
  struct Case {
    const char* field;
    const char* text;
  };
  // A comma, a quote, a line feed, a carriage return or a space at either end brings quotes; a
  // space inside does not. Quotes within the field are doubled, and an empty field stays bare.
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"in side", "in side"},
  };
  for (const Case& row : cases) EXPECT_EQ(csvField(row.field), row.text) << row.field;
  std::ostringstream out;
  CsvWriter csv(out);
  csv.record({"x", "y", "name"});
  csv.record({"1.5", "-2", "a,b"});
  EXPECT_EQ(out.str(), "x,y,name\n1.5,-2,\"a,b\"\n");
}

TEST(ProgressLine, MarksEveryTwoAndAHalfPercent) {
  std::ostringstream out;
  // The second argument turns the line on.
  ProgressLine progress(out, true);
  progress.update(0, 200);
  EXPECT_EQ(out.str(), "0");
  // One mark stands for 2.5 %, and every fourth is a number: 12.5 % is five marks after the "0",
  // namely three dots, "10" and one more dot.
  progress.update(25, 200);  // 12.5 %
  EXPECT_EQ(out.str(), "0...10.");
  progress.update(10, 200);  // going back prints nothing
  EXPECT_EQ(out.str(), "0...10.");
  // Fills in the marks up to 100 although the last update was far below, then ends the line. The
  // second call must add nothing.
  progress.finish();
  progress.finish();
  EXPECT_EQ(out.str(), "0...10...20...30...40...50...60...70...80...90...100 - done.\n");
}

TEST(ProgressLine, DisabledWritesNothing) {
  std::ostringstream out;
  ProgressLine progress(out, false);
  // With the line enabled, half of the work would already have printed marks up to 50.
  progress.update(5, 10);
  progress.finish();
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace cokmap::companion

// An item of --vars is a field or an arithmetic expression of the fields:
// anything else is refused before the SQL engine sees it.

#include "deckmaker/field_expression.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace cokmap::deckmaker {
namespace {

using cokmap::testing::ProcessOptions;
using cokmap::testing::runProcess;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;

// The check gets only the text, with no list of fields, so names such as zinc, lead or x need not
// exist anywhere for these to pass.
TEST(FieldExpression, ArithmeticOfTheFieldsIsAllowed) {
  // Some entries sit just inside a rule that the next test breaks: "zinc - -1" passes because the
  // space keeps the two minus signs from reading as "--", min and max have at least two arguments,
  // and a doubled quote stands for one quote inside a quoted name.
  for (const char* expression : {
           "zinc",
           "log(zinc)",
           "zinc/1000",
           "-zinc + 2.5e-3 * .5",
           "pow(zinc, 2) % 7",
           "sqrt(abs(lead - zinc))",
           "min(zinc, lead, 3)",
           "max(zinc, 1E+3)",
           "log(10, zinc)",
           "CASE WHEN zinc > 500 AND NOT lead <= 3 THEN 1 ELSE 0 END",
           "CASE zinc WHEN 1 THEN 2 END",
           "iif(zinc IS NOT NULL, zinc, 0) + coalesce(lead, 0)",
           "\"zinc ppm\" * `lead ppm`",
           "\"odd \"\" name\" + pi()",
           "zinc <> lead or zinc != 3 or zinc == 4",
           "atan2(x, y) * 180 / pi()",
           "zinc - -1",
       }) {
    // An empty fault means the expression is accepted.
    EXPECT_EQ(fieldExpressionFault(expression), "") << expression;
  }
}

TEST(FieldExpression, AnythingElseIsRefusedWithWhatIsNotAllowed) {
  // One short of the limit, so that the "a+" put before it in the last case gives 2 + 999 = 1001
  // characters, the smallest length refused.
  const std::string longest(maxFieldExpressionLength - 1, 'a');
  struct Case {
    std::string expression;
    // A part of the message is enough, so an entry may stop before the message's end.
    std::string fault;
  };
  // Positions count from 1 and include blanks and line ends: in "zinc+(SELECT 1)" the S is
  // character 7, and in "zinc\n;" the semicolon is character 6. The first fault met is the one
  // reported: "zinc || 'x'" names the bar at 6, not the quote at 8.
  const Case cases[] = {
      {"zinc+(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT max(x) FROM c)",
       "\"WITH\" (character 7) is not allowed: a keyword of SQL"},
      {"zinc+(SELECT 1)", "\"SELECT\" (character 7) is not allowed"},
      {"zinc+length(hex(randomblob(300000000)))", "\"length\" (character 6) is not a function"},
      {"zinc+BlobToFile(x'41', '/tmp/written.txt')",
       "\"BlobToFile\" (character 6) is not a function"},
      {"load_extension(1)", "\"load_extension\" (character 1) is not a function"},
      {"zinc || 'x'", "\"|\" (character 6) is not an operator"},
      {"'text'", "\"'\" (character 1) begins a text"},
      {"x'41'", "\"'\" (character 2) begins a text"},
      {"max(zinc)", "\"max\" (character 1) takes 2 or more arguments, not 1"},
      {"pow(zinc)", "\"pow\" (character 1) takes 2 arguments, not 1"},
      {"pi(1)", "\"pi\" (character 1) takes 0 arguments, not 1"},
      {"zinc; DROP TABLE samples", "\";\" (character 5) is not an operator"},
      {"zinc -- comment", "\"--\" (character 6) begins a comment"},
      {"zinc /* x */", "\"/*\" (character 6) begins a comment"},
      {"zinc lead", "\"lead\" (character 6) is not allowed here: an operator is missing"},
      {"zinc FROM samples", "\"FROM\" (character 6) is not allowed here"},
      {"cast(zinc AS TEXT)", "\"cast\" (character 1) is not a function"},
      {"zinc IN (1, 2)", "\"IN\" (character 6) is not allowed here"},
      {"zinc/", "the expression ends where a number or a field is wanted"},
      {"(zinc", "the expression ends is not allowed here: ) is wanted"},
      {"\"zinc", "the quoted name at character 1 has no closing \""},
      {"\"\"", "the quoted name at character 1 is empty"},
      {"12abc", "\"12abc\" (character 1) is not a number"},
      {"0x10", "\"0x10\" (character 1) is not a number"},
      {"?1", "\"?\" (character 1) is not an operator"},
      {"zinc\n;", "\";\" (character 6)"},
      {"zinc\x01", "a control character (character 5) is not allowed"},
      {std::string(60, '(') + "1" + std::string(60, ')'), "it nests deeper than 50 levels"},
      {[] {
         std::string signs;
         // Each sign opens a level as a parenthesis does, so 60 of them pass the 50 allowed. The
         // blank after each keeps them from forming "--", which would be refused as a comment
         // instead.
         for (int k = 0; k < 60; ++k) signs += "- ";
         return signs + "1";
       }(),
       "it nests deeper than 50 levels"},
      {"a+" + longest, "it is 1001 characters long, more than 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // An expression wrongly accepted fails here too, since its empty fault contains no message.
    EXPECT_NE(fieldExpressionFault(c.expression).find(c.fault), std::string::npos)
        << fieldExpressionFault(c.expression);
  }
}

// Through the command, where the user's environment lets SpatiaLite's file
// functions in: every hostile expression is a usage error at once, that
// shows it, and writes nothing anywhere.
TEST(FieldExpression, TheCommandRefusesWhatTheEngineWouldRun) {
  ScratchDirectory dir;
  // A readable table with a zinc field, so that the expression is the only thing wrong with the
  // command.
  writeFile(dir.path() / "s.csv", "x,y,zinc\n1,1,2\n3,7,3\n5,2,4\n8,8,1\n");
  // BlobToFile is given this absolute path below; its absence is checked after every expression,
  // not just that one.
  const std::filesystem::path written = dir.path() / "written.txt";
  for (const std::string& expression : std::vector<std::string>{
           "zinc+(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT max(x) "
           "FROM c)",
           "zinc+length(hex(randomblob(300000000)))",
           "zinc+BlobToFile(x'41', '" + written.string() + "')",
           "zinc+readfile('/etc/passwd')",
       }) {
    SCOPED_TRACE(expression);
    // The recursive query has no end condition, so running it would never finish; the limit of 5
    // seconds also covers starting the process.
    const auto start = std::chrono::steady_clock::now();
    const auto result = runProcess(
        COKMAP_DECK_BINARY, dir.path(),
        ProcessOptions{{"--vars", expression, "--x", "x", "--y", "y", "-q", "s.csv", "out.dat"},
                       {},
                       {{"SPATIALITE_SECURITY", "relaxed"}}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result.status, 2);
    // Searching backwards from position 0 can match only at the start, so the error must open with
    // the option and the whole expression as typed.
    EXPECT_EQ(result.error.rfind("cokmap-deck: --vars: " + expression + ": ", 0), 0u)
        << result.error;
    // Common to both wordings expected here, "is not allowed" for WITH and "is not a function" for
    // the calls.
    EXPECT_NE(result.error.find("is not"), std::string::npos) << result.error;
    EXPECT_FALSE(std::filesystem::exists(written));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.dat"));
  }
}

}  // namespace
}  // namespace cokmap::deckmaker

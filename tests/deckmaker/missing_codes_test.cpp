// Missing values written as numbers, as a user meets them: zeros an
// undersampled deck would read as missing, refused with the cure that fits
// them; --nodata taking codes as missing; values far outside the rest
// warned of by their rows. Each advice is taken as written and must lead
// to a deck.
#include "deckmaker/missing_codes.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "deckmaker/command_line.h"
#include "deckmaker/deck_error.h"
#include "input/deck_file.h"
#include "support/process.h"

namespace cokmap::deckmaker {
namespace {

using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;

// 20 stations with rain and elevation. `rain(i, value)` and `elev(i, value)`
// give the fields' text of station i from its plain value (that value's
// text when they return empty).
using FieldText = std::function<std::string(int, double)>;

std::string stations(const FieldText& rain, const FieldText& elev) {
  std::ostringstream csv;
  csv << "id,east,north,rain,elev\n";
  for (int i = 0; i < 20; ++i) {
    const double x = 10 + 23.0 * (i % 5) + 2.0 * (i % 3);
    const double y = 15 + 19.0 * (i / 5) + 3.0 * (i % 4);
    const double plainRain = 40 + 8 * std::sin(0.1 * x) + 0.5 * (i % 7);
    const double plainElev = 400 + 150 * std::cos(0.05 * y) + 3.0 * (i % 5);
    const std::string r = rain(i, plainRain), e = elev(i, plainElev);
    csv << i + 1 << ',' << x << ',' << y << ',' << (r.empty() ? std::to_string(plainRain) : r)
        << ',' << (e.empty() ? std::to_string(plainElev) : e) << '\n';
  }
  return csv.str();
}

// A field's text for the stations `where` says, else its plain value.
FieldText at(const std::function<bool(int)>& where, const std::string& text) {
  return [=](int i, double) { return where(i) ? text : std::string(); };
}

const FieldText asIs = [](int, double) { return std::string(); };

struct CommandRun {
  int status = 0;
  std::string output;
  std::string error;
};

// cokmap-deck as typed: --x east --y north --cell 10, the extra
// arguments, the samples and the deck (replaced if there).
CommandRun deck(const ScratchDirectory& dir, const std::string& csv,
                std::vector<std::string> extra) {
  writeFile(dir.path() / "s.csv", csv);
  std::vector<std::string> arguments{"--x", "east", "--y", "north", "--cell", "10", "--force"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back((dir.path() / "s.csv").string());
  arguments.push_back((dir.path() / "d.dat").string());
  std::ostringstream output, error;
  CommandRun r;
  r.status = deckMain(arguments, output, error);
  r.output = output.str();
  r.error = error.str();
  return r;
}

// The arguments of the first "--OPTION VALUE" the text advises.
std::vector<std::string> advised(const std::string& text, const std::string& option) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("--" + option + " ([^ ;)]+)"))) return {};
  return {"--" + option, m[1].str()};
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Zeros in an undersampled deck: every row counted, the first five named,
// and the cure that fits first: --nodata 0 for zeros that look like a code
// (far below every elevation, or many of them), a shift for zeros that lie
// among the values. The advice taken as written makes the deck.
TEST(MissingCodes, ZerosOfAnUndersampledDeckAreRefusedWithTheCureThatFits) {
  struct Case {
    const char* name;
    std::string csv;
    std::string count;  // "N of M values are 0"
    std::string rows;   // the rows named
    bool codeFirst;     // --nodata 0 advised before the shift
    std::string vars;
  };
  const FieldText rainGaps = at([](int i) { return i == 4; }, "NA");
  // Rain of 0.5 to 1.9 (the plain rain less 35, a tenth), dry at three stations.
  const FieldText dry = [](int i, double plain) {
    return i == 4                       ? std::string("NA")
           : i == 0 || i == 7 || i == 9 ? std::string("0")
                                        : std::to_string((plain - 35) / 10);
  };
  const std::vector<Case> cases = {
      {"elevations written 0", stations(rainGaps, at([](int i) { return i % 3 == 1; }, "0")),
       "7 of 20 values are 0", "(row 2, row 5, row 8, row 11, row 14 and 2 more)", true,
       "rain,elev"},
      {"one elevation written 0", stations(rainGaps, at([](int i) { return i == 9; }, "0")),
       "1 of 20 values are 0", "(row 10)", true, "rain,elev"},
      {"dry stations", stations(dry, asIs), "3 of 19 values are 0", "(row 1, row 8, row 10)", false,
       "rain,elev/100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    const CommandRun refused = deck(dir, c.csv, {"--vars", c.vars});
    ASSERT_EQ(refused.status, 2) << refused.error;
    EXPECT_NE(refused.error.find(c.count), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find(c.rows), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("the deck is undersampled (rain misses 1 value)"),
              std::string::npos)
        << refused.error;
    const auto code = refused.error.find("--nodata 0");
    const auto shift = refused.error.find("shift the variable");
    ASSERT_NE(code, std::string::npos) << refused.error;
    ASSERT_NE(shift, std::string::npos) << refused.error;
    EXPECT_EQ(code < shift, c.codeFirst) << refused.error;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "d.dat"));

    // Either advice, taken as written, makes a deck.
    const CommandRun coded =
        deck(dir, c.csv, with({"--vars", c.vars}, advised(refused.error, "nodata")));
    EXPECT_EQ(coded.status, 0) << coded.error;
    EXPECT_NE(coded.output.find(" value(s) 0 taken as missing (--nodata)"), std::string::npos)
        << coded.output;
    const CommandRun shifted = deck(dir, c.csv, advised(refused.error, "vars"));
    EXPECT_EQ(shifted.status, 0) << shifted.error;
  }
}

// --nodata for all variables or per variable: the values equal to a code
// are missing in the deck, and the others are kept.
TEST(MissingCodes, NodataTakesItsCodesAsMissing) {
  const std::string csv = stations(at([](int i) { return i == 2 || i == 6; }, "-9999"),
                                   at([](int i) { return i == 11; }, "0"));
  struct Case {
    std::string nodata;
    std::vector<int> missingRain, missingElev;  // 1-based points
    std::vector<std::string> lines;             // of the summary
  };
  const std::vector<Case> cases = {
      {"-9999,0", {3, 7}, {12}, {"rain: 2 value(s) -9999", "elev: 1 value(s) 0"}},
      {"none,0", {}, {12}, {"elev: 1 value(s) 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodata);
    ScratchDirectory dir;
    const CommandRun r = deck(dir, csv, {"--vars", "rain,elev", "--nodata", c.nodata});
    // A code left as a value is warned of, and makes the check of the
    // deck fail: the deck is written all the same.
    ASSERT_NE(r.status, 2) << r.error;
    for (const auto& line : c.lines)
      EXPECT_NE(r.output.find(line + " taken as missing (--nodata)"), std::string::npos)
          << r.output;
    const InputDeck read = readDeckFile((dir.path() / "d.dat").string());
    EXPECT_EQ(read.options.undersampledSwitch, 1);
    for (int p = 1; p <= read.pointCount(); ++p) {
      const auto& v = read.point(p).values;
      const bool rainMissing = std::count(c.missingRain.begin(), c.missingRain.end(), p) > 0;
      const bool elevMissing = std::count(c.missingElev.begin(), c.missingElev.end(), p) > 0;
      EXPECT_EQ(v[0] == 0.0f, rainMissing) << "point " << p;
      EXPECT_EQ(v[1] == 0.0f, elevMissing) << "point " << p;
    }
  }
  ScratchDirectory dir;
  const CommandRun none = deck(dir, csv, {"--vars", "rain", "--nodata", "-8888"});
  EXPECT_NE(none.output.find("--nodata: no value equals its variable's code"), std::string::npos)
      << none.output;
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--nodata", "x"}, {"--nodata", "1,"}, {"--nodata", "1,2,3"}}) {
    SCOPED_TRACE(bad[1]);
    const CommandRun r = deck(dir, csv, with({"--vars", "rain,elev"}, bad));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.error.find("--nodata"), std::string::npos) << r.error;
  }
}

// A -9999 or 99999 among values of 30 to 50, and zeros far below every
// elevation of a complete deck: warnings that name the rows and the
// --nodata that takes them as missing; taken as written, the warning is
// gone.
TEST(MissingCodes, ValuesThatLookLikeACodeAreWarnedOfByTheirRows) {
  struct Case {
    const char* name;
    std::string csv;
    std::string warning;  // a part of it
  };
  const std::vector<Case> cases = {
      {"-9999 among rain", stations(at([](int i) { return i == 3 || i == 12; }, "-9999"), asIs),
       "rain: 2 of 20 values lie far outside the rest (quartiles "},
      {"99999 among rain", stations(at([](int i) { return i == 17; }, "99999"), asIs),
       "rain: 1 of 20 values lies far outside the rest"},
      {"elevation 0", stations(asIs, at([](int i) { return i == 5; }, "0")),
       "elev: 1 of 20 values are 0, far from every other ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    const CommandRun warned = deck(dir, c.csv, {"--vars", "rain,elev"});
    ASSERT_EQ(warned.status, 0) << warned.error;
    EXPECT_NE(warned.error.find("warning: "), std::string::npos) << warned.error;
    EXPECT_NE(warned.error.find(c.warning), std::string::npos) << warned.error;
    const std::vector<std::string> nodata = advised(warned.error, "nodata");
    ASSERT_FALSE(nodata.empty()) << warned.error;
    const CommandRun clean = deck(dir, c.csv, with({"--vars", "rain,elev"}, nodata));
    ASSERT_EQ(clean.status, 0) << clean.error;
    EXPECT_EQ(clean.error.find("far"), std::string::npos) << clean.error;
  }
  // The rows of a code, named in the order of the source.
  ScratchDirectory dir;
  const CommandRun rows =
      deck(dir, stations(at([](int i) { return i == 3 || i == 12; }, "-9999"), asIs),
           {"--vars", "rain"});
  EXPECT_NE(rows.error.find("row 4 (-9999), row 13 (-9999); if they mark missing values, give "
                            "--nodata -9999; else check them"),
            std::string::npos)
      << rows.error;
}

// The option advised adds the new code to those in use, in the form the
// user types.
TEST(MissingCodes, TheAdvisedOptionKeepsTheCodesInUse) {
  SampleTable table;
  table.names = {"rain", "elev"};
  table.samples = {{0, 0, {1, 0}, "row 1"}, {1, 1, {0, 5}, "row 2"}};
  struct Case {
    NodataUse use;
    int k;
    double code;
    std::string option;
  };
  const std::vector<Case> cases = {
      {{}, 0, -9999, "--nodata -9999"},                 // elev has no -9999 either
      {{}, 1, 0, "--nodata none,0"},                    // rain has a true 0
      {{{-9999.0}, {3, 0}}, 1, 0, "--nodata -9999,0"},  // rain's code took values
      {{{-9999.0}, {0, 0}}, 1, 0, "--nodata none,0"},   // rain's code took none
  };
  for (const Case& c : cases) EXPECT_EQ(nodataOption(table, c.use, c.k, c.code), c.option);
}

}  // namespace
}  // namespace cokmap::deckmaker

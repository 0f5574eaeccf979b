// Inputs that cannot be mapped: each gives a clear message, exit status 2,
// and leaves the directory exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mapping/deck_grid.h"
#include "mapping/map_support.h"
#include "mapping/result_files.h"
#include "support/process.h"

namespace cokmap::mapping::testing {
namespace {

using cokmap::testing::readFile;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;

// Line `index` (0-based) of a CR LF file replaced by `text`; with an empty
// `text` and `remove`, the line is taken out.
void replaceLine(const fs::path& path, size_t index, const std::string& text, bool remove = false) {
  // The lines come without their ends, which are put back below as CR LF. The rewritten file
  // therefore ends with a CR LF whatever it ended with before, so this helper cannot make a record
  // that is cut short; cutTail does that.
  std::vector<std::string> all = lines(path);
  if (remove) {
    // Later lines move up by one, so taking out two neighbours means removing the same index
    // twice. `text` is not used here, and the index must be that of an existing line.
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(index));
  } else {
    // Checked access: an index past the last line throws and fails the test, where a silent miss
    // would leave the file undamaged.
    all.at(index) = text;
  }
  std::string bytes;
  for (const std::string& line : all) bytes += line + "\r\n";
  writeFile(path, bytes);
}

void swapLines(const fs::path& path, size_t first, size_t second) {
  std::vector<std::string> all = lines(path);
  std::swap(all.at(first), all.at(second));
  std::string bytes;
  for (const std::string& line : all) bytes += line + "\r\n";
  writeFile(path, bytes);
}

// Counts bytes, not lines, and a line end is two of them. On CONTOR.DAT a cut of 2 takes only the
// last CR LF, and a cut of 7 takes five characters of the record as well. On VARI.DAT a cut of 2 *
// 84 takes exactly two whole records.
void cutTail(const fs::path& path, size_t bytes) {
  const std::string all = readFile(path);
  // `bytes` must not exceed the file's size: the unsigned difference would wrap around and the
  // file would be written back whole.
  writeFile(path, all.substr(0, all.size() - bytes));
}

// One row is a golden run that is brought into a scratch directory, spoiled in one way and then
// mapped. The message tells which check has to catch it, so a row fails too when another check
// speaks first.
struct BadCase {
  const char* name;
  const char* run;  // golden run whose deck and files are used
  // What is copied besides the deck; a file left out here is how a row makes it missing.
  std::vector<std::string> files;
  // Runs after the copy and before the directory is recorded, so whatever it writes counts as
  // having been there already.
  std::function<void(const fs::path&)> damage;
  // Added after the deck, the directory and --no-check, in the order given here.
  std::vector<std::string> extraArguments;  // "@" stands for the scratch directory
  const char* message;                      // a part of the message on standard error
};

const std::vector<std::string> resultFiles = {"CONTOR.DAT", "VARI.DAT"};
// For rows whose error lies in the choice of files, the run or the arguments. A callable is needed
// even then, since calling an empty std::function throws.
const auto nothing = [](const fs::path&) {};

// Most rows spoil one thing and keep the rest consistent, so that the intended check is the one
// that answers. Records keep their width when a value is wrong, and both result files are changed
// together when only the deck can show the error.
TEST(BadInput, EachIsAnErrorThatLeavesNothing) {
  // grid_nv2_undersampled: two variables, 2 x 2 nodes, all estimated;
  // CONTOR.DAT has 4 records of 40 columns, VARI.DAT 8 records.
  const std::vector<BadCase> cases = {
      {"missing CONTOR.DAT",
       "grid_nv2_undersampled",
       {"VARI.DAT"},
       nothing,
       {},
       "CONTOR.DAT: no such file"},
      {"missing VARI.DAT",
       "grid_nv2_undersampled",
       {"CONTOR.DAT"},
       nothing,
       {},
       "VARI.DAT: no such file"},
      {"row outside the grid",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) {
         // Row 3 does not exist in a grid of 2 x 2. The record keeps its 40 columns, five each for
         // row and column and ten for each of the three numbers, so its length gives no cause for
         // complaint.
         replaceLine(d / "CONTOR.DAT", 3, "    3    2    11.056     4.343     3.938");
       },
       {},
       "CONTOR.DAT, line 4: node (3, 2) is outside the grid of"},
      {"column zero",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) {
         // Rows and columns count from 1, so zero is outside the grid at the low end.
         replaceLine(d / "CONTOR.DAT", 0, "    1    0    11.062     4.186     4.506");
       },
       {},
       "CONTOR.DAT, line 1: node (1, 0) is outside the grid"},
      {"out of visiting order",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) {
         swapLines(d / "CONTOR.DAT", 1, 2);
         swapLines(d / "VARI.DAT", 2, 4);
         swapLines(d / "VARI.DAT", 3, 5);
       },
       {},
       "CONTOR.DAT, line 3: node (1, 2) is out of visiting order (after node (2, 1)"},
      {"the same node twice",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) {
         // A node must come strictly after the one before it, so a repeated node is reported as an
         // error of order.
         replaceLine(d / "CONTOR.DAT", 1, "    1    1     8.809     3.319     8.072");
       },
       {},
       "CONTOR.DAT, line 2: node (1, 1) is out of visiting order"},
      {"a field short",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) {
         // Without its last field the record has 5 + 5 + 10 + 10 = 30 characters. That would be
         // right for one variable, so the length has to be judged by the deck's NV.
         replaceLine(d / "CONTOR.DAT", 0, "    1    1    11.062     4.186");
       },
       {},
       "CONTOR.DAT, line 1: a record of 30 characters, where a deck of 2 variables gives 40"},
      {"the files of a deck of one variable",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) {
         // The run's own CONTOR.DAT is already in place, and copy_file would fail on it without
         // overwrite_existing.
         fs::copy_file(goldenRun("grid_skip_two_points") / "expected" / "CONTOR.DAT",
                       d / "CONTOR.DAT", fs::copy_options::overwrite_existing);
       },
       {},
       "a record of 30 characters, where a deck of 2 variables gives 40"},
      {"a last record cut short",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { cutTail(d / "CONTOR.DAT", 7); },
       {},
       "CONTOR.DAT, line 4: the last record is cut short (no line end)"},
      {"a last record without its line end",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { cutTail(d / "CONTOR.DAT", 2); },
       {},
       "CONTOR.DAT, line 4: the last record is cut short"},
      {"a variance record cut short",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { cutTail(d / "VARI.DAT", 4); },
       {},
       "VARI.DAT, line 8: the last record is cut short"},
      {"variances in the wrong order",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { swapLines(d / "VARI.DAT", 0, 1); },
       {},
       "VARI.DAT, line 1: the variance of variable 2 of node (1, 1), where the variance of "
       "variable 1 of "
       "node (1, 1)"},
      {"a variance too many",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) {
         writeFile(d / "VARI.DAT", readFile(d / "VARI.DAT") + lines(d / "VARI.DAT")[7] + "\r\n");
       },
       {},
       "VARI.DAT, line 9: a variance record after the last node"},
      {"variances missing",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { cutTail(d / "VARI.DAT", 2 * 84); },
       {},
       "VARI.DAT ends after line 6, before the variance of variable 1 of node (2, 2)"},
      {"not a variance record",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { replaceLine(d / "VARI.DAT", 2, "hello"); },
       {},
       "VARI.DAT, line 3: not a variance record"},
      {"a value that is no number",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) {
         // The x takes the place of a digit, so the field is still ten columns wide. The message
         // quotes the whole field with its leading blanks.
         replaceLine(d / "CONTOR.DAT", 0, "    1    1    11.0x2     4.186     4.506");
       },
       {},
       "CONTOR.DAT, line 1: '    11.0x2' is not a printed estimate"},
      {"a row number of asterisks",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) {
         // Fortran fills a field with asterisks when the number does not fit. The row number is
         // then lost, and the message says so instead of calling the field malformed.
         replaceLine(d / "CONTOR.DAT", 0, "*****    1    11.062     4.186     4.506");
       },
       {},
       "CONTOR.DAT, line 1: the row number overflowed its field ('*****')"},
      {"a record of a node the deck skips",
       "grid_skip_two_points",
       resultFiles,
       [](const fs::path& d) {
         // The file is written anew with three records of one variable, 30 characters each. Their
         // nodes are in visiting order and have the right length, so only the deck's own choice of
         // nodes can rule out (1, 2).
         writeFile(d / "CONTOR.DAT",
                   "    1    1     3.450     1.162\r\n    1    2     3.450     1.162\r\n"
                   "    1    3     3.895     1.478\r\n");
       },
       {},
       "CONTOR.DAT, line 2: a record for node (1, 2), which "},
      {"a record missing in the middle",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) {
         // Node (1, 2) goes from both files: its one record here and its two variance records
         // below. The files then agree with each other and their order still rises, so the gap
         // shows only against the nodes that the deck estimates.
         replaceLine(d / "CONTOR.DAT", 1, "", true);
         replaceLine(d / "VARI.DAT", 2, "", true);
         // The same index again: the second variance record of the node has moved up to it.
         replaceLine(d / "VARI.DAT", 2, "", true);
       },
       {},
       "CONTOR.DAT, line 2: no record for node (1, 2) before this one, though "},
      {"the files of a run that stopped at a fault",
       "fault_overflow_late_node",
       resultFiles,
       nothing,
       {},
       "CONTOR.DAT: no record for node (1, 3), though "},
      {"a missing deck",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { fs::remove(d / "deck.dat"); },
       {},
       "cannot read the deck:"},
      {"the result-file switch off",
       "grid_no_result_files",
       {"CONTOR.DAT", "VARI.DAT"},
       nothing,
       {},
       "the result-file switch (third value of the first record) is not 1"},
      {"an existing output",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { writeFile(d / "total_variance.png", "mine"); },
       {},
       "total_variance.png' exists (use --force to overwrite it)"},
      {"an existing raster",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { writeFile(d / "cokmap.tif", "mine"); },
       {},
       "cokmap.tif' exists (use --force to overwrite it)"},
      {"a CRS that PROJ does not know",
       "grid_nv2_undersampled",
       resultFiles,
       nothing,
       {"--crs", "EPSG:999999"},
       "--crs 'EPSG:999999': not a CRS that GDAL and PROJ know"},
      {"a driver that does not exist",
       "grid_nv2_undersampled",
       resultFiles,
       nothing,
       {"--format", "NoSuchDriver"},
       "--format NoSuchDriver: no GDAL raster driver of that name"},
      {"a driver that writes no files",
       "grid_nv2_undersampled",
       resultFiles,
       nothing,
       {"--format", "MEM"},
       "--format MEM: GDAL's MEM driver cannot write raster files"},
      {"an output directory that does not exist",
       "grid_nv2_undersampled",
       resultFiles,
       nothing,
       {"--output", "@/no/such"},
       "/no/such: no such directory"},
      // A deck of 50 000 x 50 000 nodes without its results: the missing
      // file is the first error, before any node is searched; with them, a
      // grid of 10^12 nodes is refused before any work, with its size (its
      // raster and the bands held beside it while it is written are more
      // than any disk has free).
      {"no result files for a huge grid",
       "grid_nv2_undersampled",
       {},
       [](const fs::path& d) { replaceLine(d / "deck.dat", 1, "50000 50000 400 400 200 200"); },
       {},
       "CONTOR.DAT: no such file"},
      {"a grid too large to hold",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { replaceLine(d / "deck.dat", 1, "1000000 1000000 400 400 200 200"); },
       {},
       "a grid of 1000000 x 1000000 nodes and 5 bands makes a raster of 20 TB, and as much "
       "again is held beside it while it is written; "},
      // What the deck alone rules out is refused before the room for the
      // grid is judged and before its nodes are searched (seconds for a
      // large grid).
      {"the result-file switch off, on a grid too large to hold",
       "grid_no_result_files",
       {"CONTOR.DAT", "VARI.DAT"},
       [](const fs::path& d) { replaceLine(d / "deck.dat", 1, "1000000 1000000 100 200 100 100"); },
       {},
       "the result-file switch (third value of the first record) is not 1"},
      {"an increment of zero, on a grid too large to hold",
       "grid_nv2_undersampled",
       resultFiles,
       [](const fs::path& d) { replaceLine(d / "deck.dat", 1, "1000000 1000000 400 400 0 200"); },
       {},
       "the increments on X and Y must be positive to make a raster"},
      {"a report without the stop message",
       "grid_no_result_files",
       {"stdout.bin"},
       [](const fs::path& d) { cutTail(d / "stdout.bin", 32); },
       {"--report", "@/stdout.bin"},
       "without the stop message (\"Stop - Program terminated.\"): the report of a run that did "
       "not finish"},
      {"a report cut in a row",
       "grid_no_result_files",
       {"stdout.bin"},
       [](const fs::path& d) { cutTail(d / "stdout.bin", 50); },
       {"--report", "@/stdout.bin"},
       "stdout.bin, line 45: the last result row is cut short"},
      {"the report of another deck",
       "grid_no_result_files",
       {"stdout.bin"},
       [](const fs::path& d) {
         // A complete report, but of a run with another deck, so it has to be refused for not
         // matching the deck and not for being cut. It replaces the copied report, hence
         // overwrite_existing.
         fs::copy_file(goldenRun("grid_nv2_undersampled") / "expected" / "stdout.bin",
                       d / "stdout.bin", fs::copy_options::overwrite_existing);
       },
       {"--report", "@/stdout.bin"},
       "not the console report of this deck"},
      {"a missing report",
       "grid_no_result_files",
       {},
       nothing,
       {"--report", "@/report.txt"},
       "report.txt: no such file"},
  };
  for (const BadCase& row : cases) {
    SCOPED_TRACE(row.name);
    // A new directory for each row, so no damage or output carries over to the next.
    ScratchDirectory scratch;
    copyRun(row.run, scratch.path(), row.files);
    row.damage(scratch.path());
    // Recorded after the damage: files planted by a row, such as a total_variance.png holding
    // "mine", must also survive the run.
    const auto before = scratch.files();
    // The result files and the grid are judged here, not the deck's model.
    std::vector<std::string> arguments = {(scratch.path() / "deck.dat").string(),
                                          scratch.path().string(), "--no-check"};
    // Taken by value because the path is put in below; the table itself stays as it is.
    for (std::string argument : row.extraArguments) {
      // Only a leading "@" is replaced, so "@/no/such" becomes a path below the scratch directory,
      // while options such as --crs pass unchanged.
      if (argument.starts_with("@")) argument = scratch.path().string() + argument.substr(1);
      arguments.push_back(argument);
    }
    const CommandResult result = runMap(arguments);
    EXPECT_EQ(result.status, 2);
    // Errors go to standard error alone, so a script that reads standard output gets nothing from
    // a failed run.
    EXPECT_EQ(result.out, "");
    // Searched for as a part, since messages can hold scratch paths and further text that differ
    // from run to run.
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.starts_with("cokmap-map: ")) << result.err;
    EXPECT_EQ(scratch.files(), before);  // nothing written, nothing left half-written
  }
}

// The readers on their own, as a script or a fuzzer calls them: a grid
// without nodes (12345 rows of -3 columns) reads as no values, from its
// console report and from result files alike.
TEST(BadInput, AGridWithoutNodesReadsAsNoValues) {
  ScratchDirectory scratch;
  copyRun("report_nv1_linear_no_data", scratch.path(), {"stdout.bin"});
  writeFile(scratch.path() / "CONTOR.DAT", "");
  writeFile(scratch.path() / "VARI.DAT", "");
  // The grid comes from the deck alone; the two readers then judge their files against it.
  DeckGrid grid = loadDeckGrid((scratch.path() / "deck.dat").string());
  // Asserted, because the expectations below hold only for a grid without nodes.
  ASSERT_EQ(grid.nodeCount(), 0);
  const ResultBands report = readConsoleReport(grid, scratch.path() / "stdout.bin");
  // Set by hand between the two reads: the report is read with the deck's own switch, the result
  // files with the switch on.
  grid.resultFiles = true;
  const ResultBands files =
      readResultFiles(grid, scratch.path() / "CONTOR.DAT", scratch.path() / "VARI.DAT");
  for (const ResultBands* bands : {&report, &files}) {
    EXPECT_EQ(bands->recordedNodes, 0);
    // A band may be present, but it must hold no values.
    for (const std::vector<float>& band : bands->values) EXPECT_TRUE(band.empty());
  }
}

TEST(BadInput, TheDeckErrorIsTheProgramsOwn) {
  ScratchDirectory scratch;
  writeFile(scratch.path() / "deck.dat", "0 1 1 1\n2 2 x\n");
  // The directory holds no result files either, so the deck's error must come before any complaint
  // about them.
  const CommandResult result =
      runMap({(scratch.path() / "deck.dat").string(), scratch.path().string()});
  EXPECT_EQ(result.status, 2);
  // Only the start of the number is checked here; the deck tests pin an invalid real to 6103 and
  // check its full description.
  EXPECT_NE(result.err.find("run-time error F6"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("deck.dat"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace cokmap::mapping::testing

// A floating-point fault stops the run at once, in the node that meets it:
// the report header and the records of the nodes before it stay, nothing of
// the faulting node is written, and the report and status name the fault.
// The decks are golden runs; this states what their bytes must show.

#include <gtest/gtest.h>

#include <filesystem>

#include "grid/oracle.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace cokmap;
using namespace cokmap::testing;

namespace {

struct FaultRun {
  const char* folder;  // under tests/data/runs
  int status;
  const char* report;
  std::size_t nodesBefore;  // nodes estimated before the faulting one
};

const FaultRun faultRuns[] = {
    // A zero range faults in the first system assembled, whichever entry
    // holds it: every node's system uses every variable and every pair.
    {"fault_linear_zero_range", 131,
     "\r\nrun-time error M6103: MATH\r\n- floating-point error: divide by 0\r\n", 0},
    {"fault_gauss_zero_range_pair", 129,
     "\r\nrun-time error M6101: MATH\r\n- floating-point error: invalid\r\n", 0},
    // A value near the top of the single-precision range, reached by the
    // third node only, with a weight near 3.
    {"fault_overflow_late_node", 132,
     "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n", 2},
};

void PrintTo(const FaultRun& run, std::ostream* os) { *os << run.folder; }

class FaultRunTest : public ::testing::TestWithParam<FaultRun> {};

TEST_P(FaultRunTest, StopsInTheFaultingNodeAfterTheRecordsBeforeIt) {
  const FaultRun& fault = GetParam();
  const fs::path folder = fs::path(COKMAP_TEST_DATA) / "runs" / fault.folder;
  ScratchDirectory dir;
  fs::copy_file(folder / "deck.dat", dir.path() / "deck.dat");
  ProcessOptions options;
  options.arguments = {"deck.dat"};
  const ProcessResult result = runProcess(COKMAP_BINARY, dir.path(), options);

  EXPECT_EQ(result.status, fault.status);
  EXPECT_EQ(result.error, fault.report);
  // The header and the results heading, the rows before the fault, then
  // the line end the console still owed; no stop message.
  EXPECT_NE(result.output.find("KRIGING RESULTS"), std::string::npos);
  EXPECT_EQ(result.output.find("Stop"), std::string::npos);
  EXPECT_TRUE(result.output.ends_with("\r\n"));

  const InputDeck deck = oracle::prepareDeck(readFile(folder / "deck.dat"));
  const int32_t nv = deck.variableCount();
  const std::string contor = readFile(dir.path() / "CONTOR.DAT");
  const auto printed =
      oracle::readPrinted(nv, result.output, true, contor, readFile(dir.path() / "VARI.DAT"),
                          readFile(dir.path() / "WEIGHT.DAT"));
  EXPECT_EQ(printed.size(), fault.nodesBefore);
  EXPECT_EQ(oracle::records(contor).size(), fault.nodesBefore);
  EXPECT_EQ(readFile(dir.path() / "TEMP.DAT"), "");

  // The faulting node is the next one the walk estimates.
  const auto nodes = oracle::estimatedSites(deck);
  ASSERT_GT(nodes.size(), fault.nodesBefore);
  for (std::size_t i = 0; i < printed.size(); ++i)
    EXPECT_EQ(std::make_pair(printed[i].row, printed[i].column),
              std::make_pair(nodes[i].row, nodes[i].column));
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultRunTest, ::testing::ValuesIn(faultRuns),
                         [](const auto& info) { return std::string(info.param.folder); });

}  // namespace

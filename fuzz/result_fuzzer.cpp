// The result files cokmap-map and cokmap-merge read back, with the deck
// that made them: the input holds "@@ deck.dat", "@@ CONTOR.DAT",
// "@@ VARI.DAT" and, in place of the two result files, "@@ console" (a
// saved console report). The deck goes through the mapping command's own
// loadDeckGrid, the files through readResultFiles or readConsoleReport.
// Their only ways out are the program's RunError (a deck it cannot read)
// and the command's InputError; anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/run_error.h"
#include "mapping/deck_grid.h"
#include "mapping/result_files.h"
#include "scratch.h"

using namespace cokmap;

constexpr int64_t largestGrid = 100000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const fuzz::InScratch here;
  bool console = false;
  for (const fuzz::NamedFile& file : fuzz::splitFiles(input)) {
    if (file.name != "deck.dat" && file.name != "CONTOR.DAT" && file.name != "VARI.DAT" &&
        file.name != "console")
      continue;
    fuzz::scratch().write(file.name, file.bytes);
    console = console || file.name == "console";
  }
  const auto in = [](const char* name) { return (fuzz::scratch().path() / name).string(); };
  try {
    // The neighbour search of a grid costs time in proportion to its nodes
    // (a second per few million in Release, forty times that here): a large
    // grid is work the user asked for, not a fault of the readers, and is
    // left out, as the command judges it by its extent first.
    if (mapping::readGridExtent(in("deck.dat")).nodeCount() > largestGrid) return -1;
    const mapping::DeckGrid deck = mapping::loadDeckGrid(in("deck.dat"));
    if (console)
      mapping::readConsoleReport(deck, in("console"));
    else
      mapping::readResultFiles(deck, in("CONTOR.DAT"), in("VARI.DAT"));
  } catch (const RunError&) {
  } catch (const mapping::InputError&) {
  }
  return 0;
}

// Arbitrary bytes as the deck of cokmap-cv, through the command as a user
// runs it (crossValidationMain: the frame, the program's reader, the
// leave-one-out estimation, the table, the pictures and the summary), on
// one thread, its outputs in the scratch directory. The frame turns every
// error into a message and an exit status; a crash, a sanitizer report, a
// hang or a blow-up of memory is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "crossval/crossval_command.h"
#include "draw/draw.h"
#include "scratch.h"

using namespace cokmap;

// The font caches the pictures fill are let go of at exit, as the
// command's main does, so that the leak check at exit sees only leaks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(draw::releaseDrawingCaches);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const fuzz::InScratch here;
  fuzz::scratch().write("deck.dat", std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<std::string> arguments = {"-q", "deck.dat"};
  std::ostringstream out;
  std::ostringstream err;
  crossval::crossValidationMain(arguments, 1, out, err);
  return 0;
}

// The samples and options of cokmap-deck: the input's first line holds the
// options (words separated by blanks, or by NUL bytes where the line holds
// one, so that an expression of --vars may hold blanks), the rest is the
// samples CSV. No file may appear outside the scratch directory. The
// command runs as a user runs it (deckMain on "OPTIONS samples.csv
// out.dat"), so the samples go through OGR's CSV driver as the command
// reads them, then the variography, the fit and the deck; its outputs land
// in the scratch directory. The frame turns every error into a message and
// an exit status; a crash, a sanitizer report, a hang or a blow-up of
// memory is a finding.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "deckmaker/command_line.h"
#include "scratch.h"

using namespace cokmap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = std::min(input.find('\n'), input.size());
  const std::string_view line = input.substr(0, lineEnd);
  std::vector<std::string> arguments;
  if (line.find('\0') != std::string_view::npos) {
    arguments = fuzz::splitArguments(line);
  } else {
    std::string word;
    for (const char c : line) {
      if (c == ' ' || c == '\t' || c == '\r') {
        if (!word.empty()) arguments.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) arguments.push_back(word);
  }
  // Outputs stay in the scratch directory, and the samples are that file.
  for (std::size_t k = 0; k < arguments.size(); ++k)
    if (!fuzz::keepsToScratch(arguments[k], k > 0 ? arguments[k - 1] : "")) return -1;
  arguments.push_back("samples.csv");
  arguments.push_back("out.dat");
  const fuzz::InScratch here;
  fuzz::scratch().write("samples.csv", input.substr(std::min(lineEnd + 1, input.size())));
  std::ostringstream out;
  std::ostringstream err;
  deckmaker::deckMain(arguments, out, err);
  return 0;
}

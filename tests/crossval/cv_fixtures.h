#pragma once
// Shared pieces of the cross-validation tests: decks from text, a small
// CSV reader, bit-exact comparison of 32-bit values, the command run in
// process.

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "crossval/crossval_command.h"
#include "input/deck_file.h"
#include "support/process.h"

namespace cokmap::crossval::testing {

using cokmap::testing::ScratchDirectory;

// The command run in process: its exit status, standard output and error.
struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

inline CommandRun runCommand(const std::vector<std::string>& arguments, int32_t threads = 1) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = crossValidationMain(arguments, threads, out, err);
  return {status, out.str(), err.str()};
}

inline std::filesystem::path testData() { return COKMAP_TEST_DATA; }

// Reads `text` as a deck file with the program's reader.
inline InputDeck deckFromText(const std::string& text) {
  ScratchDirectory scratch;
  const auto path = scratch.path() / "deck.dat";
  cokmap::testing::writeFile(path, text);
  return readDeckFile(path.string());
}

// A plain CSV (no quoted fields): one vector of fields per line, the header
// first. An empty field stays an empty string.
inline std::vector<std::vector<std::string>> readCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    records.push_back(std::move(fields));
  }
  return records;
}

// The 32-bit value a decimal field reads back to.
inline float readFloat(const std::string& field) { return std::stof(field); }

inline bool sameBits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// A deck of `points` points uniform over a 1000 x 1000 square, NV
// variables of a spherical linear model of coregionalisation, and a fixed
// share of zeros (missing when `undersampled`). The same arguments give the
// same deck.
inline std::string syntheticDeck(int points, int nv, bool undersampled, double influence = 80) {
  std::ostringstream deck;
  deck << (undersampled ? 1 : 0) << ' ' << nv << " 0 1\n10 10 1000 1000 100 100\n";
  for (int k = 1; k <= nv; ++k)
    deck << k << " 1 0.1 1 " << influence << " 0 1 " << influence << "\n";
  for (int i = 1; i <= nv; ++i)
    for (int j = i + 1; j <= nv; ++j)
      deck << i << ' ' << j << " 1 0.32 3.2 " << influence << " 0 1 0\n";
  uint64_t state = 12345;
  auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(state >> 11) / double(1ULL << 53);
  };
  for (int p = 0; p < points; ++p) {
    const double x = 1 + 998 * uniform();
    const double y = 1 + 998 * uniform();
    for (int k = 0; k < nv; ++k) {
      const double v =
          uniform() < 0.1 ? 0.0 : 5 + k + std::sin(x / 97) + std::cos(y / 131) + uniform();
      deck << v << ' ';
    }
    deck << y << ' ' << x << "\n";
  }
  for (int k = 0; k < nv + 2; ++k) deck << "0 ";
  deck << "\n";
  return deck.str();
}

}  // namespace cokmap::crossval::testing

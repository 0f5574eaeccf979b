// cokmap-check: is a deck sound before it is run?

#include <cstdio>
#include <iostream>

#include "check/check.h"

int main(int argc, char** argv) {
  using namespace cokmap::check;
  CheckOptions options;
  try {
    options = parseArguments(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "cokmap-check: " << error.message << "\n"
              << "Try 'cokmap-check --help' for more information.\n";
    return 2;
  }
  if (options.help) {
    std::cout << usageText();
    return 0;
  }
  if (options.version) {
    std::cout << "cokmap-check 1.0\n";
    return 0;
  }
  const CheckResult result = checkDeckFile(options.deckPath, options.settings);
  // The program's own report of a deck it cannot read, byte for byte.
  if (!result.readFailure.empty()) std::cerr << result.readFailure;
  std::cout << renderResult(result, options.deckPath, options.format);
  std::cout.flush();
  if (!std::cout) return 2;
  return result.exitStatus;
}

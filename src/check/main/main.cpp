// cokmap-check: is a deck sound before it is run?

#include <cstdio>
#include <iostream>

#include "check/check.h"
#include "companion/cli.h"
#include "companion/exit_codes.h"

int main(int argc, char** argv) {
  using namespace cokmap::check;
  CheckOptions options;
  try {
    options = parseArguments(argc, argv);
  } catch (const cokmap::companion::UsageError& error) {
    std::cerr << "cokmap-check: " << error.what() << "\n"
              << "Try 'cokmap-check --help' for more information.\n";
    return cokmap::companion::exitUsage;
  }
  if (options.help) {
    std::cout << usageText();
    return cokmap::companion::exitSuccess;
  }
  if (options.version) {
    std::cout << cokmap::companion::versionLine("cokmap-check") << "\n";
    return cokmap::companion::exitSuccess;
  }
  if (options.listModels) {
    std::cout << modelListing();
    return cokmap::companion::exitSuccess;
  }
  const CheckResult result = checkDeckFile(options.deckPath, options.settings);
  // The program's own report of a deck it cannot read, byte for byte.
  if (!result.readFailure.empty()) std::cerr << result.readFailure;
  std::cout << renderResult(result, options.deckPath, options.format);
  std::cout.flush();
  if (!std::cout) return cokmap::companion::exitUsage;
  return result.exitStatus;
}

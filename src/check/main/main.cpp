// cokmap-check: is a deck sound before it is run?

#include <iostream>

#include "check/check.h"
#include "companion/command_frame.h"
#include "companion/exit_codes.h"

int main(int argc, char** argv) {
  using namespace cokmap::check;
  using cokmap::companion::CommandRequest;
  CheckOptions options;
  const cokmap::companion::CommandFrame frame{
      "cokmap-check",
      [&] {
        options = parseArguments(argc, argv);
        return options.help      ? CommandRequest::Help
               : options.version ? CommandRequest::Version
                                 : CommandRequest::Run;
      },
      usageText,
      [&] {
        if (options.listModels) {
          std::cout << modelListing();
          return cokmap::companion::exitSuccess;
        }
        if (options.listFindings) {
          std::cout << findingListing();
          return cokmap::companion::exitSuccess;
        }
        const CheckResult result = checkDeckFile(options.deckPath, options.settings);
        // The program's own report of a deck it cannot read, byte for byte.
        if (!result.readFailure.empty()) std::cerr << result.readFailure;
        std::cout << renderResult(result, options.deckPath, options.format);
        std::cout.flush();
        if (!std::cout) return cokmap::companion::exitUsage;
        return result.exitStatus;
      }};
  return cokmap::companion::runCommandFrame(frame, std::cout, std::cerr);
}

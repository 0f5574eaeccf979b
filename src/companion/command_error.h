#pragma once
// The failures a companion's job throws. The command frame prints each as
// "<command>: <message>" on standard error and exits with its status; the
// job itself never prints an error.

#include <stdexcept>
#include <string>

#include "companion/exit_codes.h"

namespace cokmap::companion {

// A failure that ends the command with `status`: exitUsage (the command
// line or an input is wrong, nothing was written) unless said otherwise.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message, int status = exitUsage)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A wrong command line: the message names the option or the value. The
// frame adds the hint to --help.
class UsageError : public CommandError {
 public:
  explicit UsageError(const std::string& message) : CommandError(message, exitUsage) {}
};

}  // namespace cokmap::companion

#pragma once
// The one failure of the deck maker: bad input or a bad request. It carries
// a message that names the file, the row or field and the value; the command
// prints it and exits with status 2, having written nothing.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "companion/command_error.h"
#include "companion/number_format.h"

namespace cokmap::deckmaker {

class DeckError : public companion::CommandError {
 public:
  explicit DeckError(const std::string& message) : companion::CommandError(message) {}
};

// `value` as the deck holds it, a 32-bit real; throws DeckError naming
// `what` for a value outside that range.
inline float deckReal(double value, const std::string& what) {
  if (!(std::fabs(value) <= std::numeric_limits<float>::max()))
    throw DeckError(what + ": " + companion::formatReal(value, 6) +
                    " lies outside the range of a 32-bit real");
  return static_cast<float>(value);
}

}  // namespace cokmap::deckmaker

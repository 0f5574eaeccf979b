#pragma once
// The one failure of the deck maker: bad input or a bad request. It carries
// a message that names the file, the row or field and the value; the command
// prints it and exits with status 2, having written nothing.

#include <stdexcept>
#include <string>

#include "companion/command_error.h"

namespace cokmap::deckmaker {

class DeckError : public companion::CommandError {
 public:
  explicit DeckError(const std::string& message) : companion::CommandError(message) {}
};

}  // namespace cokmap::deckmaker

#pragma once
// The one failure of the deck maker: bad input or a bad request. It carries
// a message that names the file, the row or field and the value; the command
// prints it and exits with status 2, having written nothing.

#include <stdexcept>
#include <string>

namespace cokmap::deckmaker {

class DeckError : public std::runtime_error {
 public:
  explicit DeckError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace cokmap::deckmaker

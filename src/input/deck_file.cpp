/*
 * Sets the same free-format reader over either an opened file or text in memory, and returns the
 * deck that readInputDeck builds from it.
 */
#include "input/deck_file.h"

#include "input/input_deck.h"
#include "textio/byte_stream.h"
#include "textio/file_layer.h"

namespace cokmap {

InputDeck readDeckFile(const std::string& path) {
  const auto source = openDeck(path);
  FreeFormatReader reader(*source, path);
  return readInputDeck(reader);
}

InputDeck readDeckText(std::string_view text, const std::string& name) {
  MemorySource source(text);
  FreeFormatReader reader(source, name);
  return readInputDeck(reader);
}

}  // namespace cokmap

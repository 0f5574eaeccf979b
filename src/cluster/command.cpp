/*
 * Leaves a text of plain characters unchanged and wraps any other, the empty one included, in
 * single quotes.
 */
#include "cluster/command.h"

namespace cokmap::cluster {

std::string shellQuoted(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_-./=:,+%@") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) {
    // Single quotes cannot hold one: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace cokmap::cluster

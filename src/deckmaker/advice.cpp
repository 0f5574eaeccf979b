/*
 * Drops the cures already asked for before joining the rest, since whether a comma or "or" follows
 * depends on how many remain.
 */
#include "deckmaker/advice.h"

namespace cokmap::deckmaker {

std::string cureList(const std::vector<Cure>& cures) {
  std::vector<const std::string*> left;
  for (const Cure& cure : cures)
    if (!cure.asked) left.push_back(&cure.text);
  std::string text;
  for (std::size_t i = 0; i < left.size(); ++i)
    text += (i == 0 ? "" : i + 1 == left.size() ? " or " : ", ") + *left[i];
  return text;
}

}  // namespace cokmap::deckmaker

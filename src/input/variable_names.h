#pragma once
// The names of a deck's variables, which the deck gives in comments that
// the program skips.
//
// The form (docs/deck.md): on the line where the variogram record of
// variable K ends, after its values, the words `variable K:` and the name,
// which runs to the first comma outside parentheses or to the end of the
// line, blanks around it left out:
//
//   1 1 0.0507 0.641 897 0 1 897   variable 1: log(zinc), linear model ...
//
// cokmap-deck writes every deck this way. The program reads the line's
// values and skips the rest, so a name never changes a run; the
// companions label the variable's bands, pictures and tables with it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cokmap {

// The names of variables 1..NV of the deck in file `path` (entry K - 1 for
// variable K), read with the program's reader as far as the variogram
// records; an empty entry for a variable the deck does not name. Throws
// RunError as the program would for a deck it cannot read that far.
std::vector<std::string> readVariableNames(const std::string& path);

// The same for a deck's text in memory, `name` standing for the file.
std::vector<std::string> variableNamesOfText(std::string_view text, const std::string& name);

// The name in the comment `line` gives variable k, or empty.
std::string nameInComment(std::string_view line, int32_t k);

// What the companions call variable k (from 1): its name, or "variable K".
std::string variableLabel(const std::vector<std::string>& names, int32_t k);

// "A,log(B),pow(C, 2)" -> the three items, each cut at commas outside
// parentheses and trimmed of blanks (the form of --vars and --names).
std::vector<std::string> splitNameList(std::string_view text);

// The names of a --names option: splitNameList's items. Throws
// std::invalid_argument, its message naming the option, for an empty one.
std::vector<std::string> parseNamesOption(std::string_view text);

// What is wrong with `names` given for a deck of `nv` variables (a count
// that differs), or empty.
std::string namesCountProblem(const std::vector<std::string>& names, int32_t nv);

}  // namespace cokmap

#pragma once
// What an item of --vars may be when it is not a field's name: an
// arithmetic expression of the samples' fields, and nothing else.
//
// The expression is evaluated by OGR's SQL engine, which would run any SQL
// it is handed (subqueries, recursive queries, functions of loaded
// extensions that read or write files). So the text is parsed here first,
// and the engine sees only what this grammar allows:
//
//   numbers        12  0.5  1e-3  .25
//   fields         zinc  "zinc ppm"  `zinc ppm`  (a name or a quoted name)
//   operators      + - * / %  ( )  unary + -
//   comparisons    < <= > >= = == != <>  AND OR NOT  IS [NOT] NULL
//   conditions     CASE [x] WHEN a THEN b ... [ELSE c] END
//   functions      the names of `fieldExpressionFunctions`, with their
//                  numbers of arguments
//
// No text or blob literal, no subquery, no table, no keyword outside the
// grammar, no other function (an aggregate min or max of one argument is
// refused too: it would fold the samples into one row). The text is at
// most `maxFieldExpressionLength` characters and nests at most
// `maxFieldExpressionDepth` levels, so the engine's work is a few
// operations per character and sample, and its memory a few numbers.

#include <string>
#include <string_view>

namespace cokmap::deckmaker {

inline constexpr std::size_t maxFieldExpressionLength = 1000;
inline constexpr int maxFieldExpressionDepth = 50;

// The functions an expression may call, as the help and the messages list them.
inline constexpr std::string_view fieldExpressionFunctions =
    "abs, sign, sqrt, exp, ln, log, log10, log2, pow, power, mod, min, max, round, floor, ceil, "
    "ceiling, trunc, sin, cos, tan, asin, acos, atan, atan2, sinh, cosh, tanh, asinh, acosh, "
    "atanh, pi, degrees, radians, iif, coalesce, nullif";

// Empty when `expression` keeps to the grammar above; otherwise what is
// not allowed and where ("\"SELECT\" (character 7) is not allowed: ...").
std::string fieldExpressionFault(std::string_view expression);

// Throws DeckError "--vars: EXPRESSION: <fault>" for an expression that
// does not keep to the grammar.
void checkFieldExpression(const std::string& expression);

}  // namespace cokmap::deckmaker

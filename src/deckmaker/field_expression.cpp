/*
 * Checks that a text keeps to a small arithmetic grammar and says what breaks it and where. The
 * text is first cut into tokens, then a recursive-descent parser walks them from the loosest
 * operator, OR, down to single numbers, fields and calls. Nothing is evaluated and no tree is
 * built: the parse either reaches the end or throws a Refusal, which is turned into a message at
 * the outer function. A fault found while cutting is kept as a token, so that it is reported when
 * the parser gets there and an earlier grammar fault wins.
 */
#include "deckmaker/field_expression.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {
namespace {

// Bad: what the text cannot hold, refused when the parse reaches it (so
// that a call of an unknown function is refused by its name first).
enum class Kind { Number, Name, QuotedName, Symbol, Bad, End };

// For a quoted name `text` keeps its case and has its doubled quotes undone, while `shown` keeps
// the quotes for messages.
struct Token {
  Kind kind;
  std::string text;    // a name upper-cased for the keyword tests; the symbol
  std::string shown;   // as written
  std::size_t offset;  // from 0
  std::string reason;  // of a Bad token
};

// Thrown inside the parse, caught by fieldExpressionFault.
struct Refusal {
  std::string reason;
};

std::string upper(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 0x7f may have as plain char.
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// Bytes from 0x80 up count as letters, so a field name in UTF-8 needs no quotes.
bool nameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool namePart(unsigned char c) { return nameStart(c) || std::isdigit(c) || c == '$'; }

std::string at(const Token& token) {
  // Positions are shown from 1 and count bytes, so a multi-byte letter earlier in the text moves
  // them by more than one.
  return "\"" + token.shown + "\" (character " + std::to_string(token.offset + 1) + ")";
}

[[noreturn]] void refuse(const Token& token, const std::string& why) {
  // The end has no text to quote, so `why` must read well after both openings.
  if (token.kind == Kind::End) throw Refusal{"the expression ends " + why};
  throw Refusal{at(token) + " " + why};
}

// Appends the tokens of `text` to `found`; throws Refusal at the first thing
// it cannot hold.
void tokensUntilRefused(std::string_view text, std::vector<Token>& found) {
  std::size_t i = 0;
  // Takes the next `length` bytes as one operator and moves past them.
  const auto symbol = [&](std::size_t length) {
    found.push_back({Kind::Symbol,
                     std::string(text.substr(i, length)),
                     std::string(text.substr(i, length)),
                     i,
                     {}});
    i += length;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Zero stands for the end of the text; it matches none of the two-character tests below.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (std::isdigit(c) || (c == '.' && std::isdigit(next))) {
      const std::size_t start = i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      }
      // The exponent is taken only when a digit follows it, after an optional sign. In "1e+" the
      // number stops at "1", and the test for trailing name characters then refuses "1e".
      if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
          i = j;
          while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        }
      }
      const std::string number(text.substr(start, i - start));
      // Without this test "2x" would split into the number 2 and a field x. The whole run is
      // collected so that the message quotes "2x".
      if (i < text.size() && namePart(static_cast<unsigned char>(text[i]))) {
        std::size_t end = i;
        while (end < text.size() && namePart(static_cast<unsigned char>(text[end]))) ++end;
        throw Refusal{"\"" + std::string(text.substr(start, end - start)) + "\" (character " +
                      std::to_string(start + 1) + ") is not a number"};
      }
      found.push_back({Kind::Number, number, number, start, {}});
    } else if (nameStart(c)) {
      const std::size_t start = i;
      while (i < text.size() && namePart(static_cast<unsigned char>(text[i]))) ++i;
      const std::string name(text.substr(start, i - start));
      found.push_back({Kind::Name, upper(name), name, start, {}});
    } else if (c == '"' || c == '`') {
      // A quoted field name; a doubled quote stands for one.
      const std::size_t start = i;
      std::string name;
      ++i;
      for (;;) {
        if (i >= text.size())
          throw Refusal{"the quoted name at character " + std::to_string(start + 1) +
                        " has no closing " + std::string(1, static_cast<char>(c))};
        // A quote followed by another is one quote of the name: "a""b" between double quotes names
        // a"b. A lone one closes the name. Only the character that opened the name counts, so a
        // backtick may stand inside double quotes.
        if (text[i] == static_cast<char>(c)) {
          if (i + 1 < text.size() && text[i + 1] == static_cast<char>(c)) {
            name += text[i];
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        name += text[i++];
      }
      if (name.empty())
        throw Refusal{"the quoted name at character " + std::to_string(start + 1) + " is empty"};
      found.push_back(
          {Kind::QuotedName, name, std::string(text.substr(start, i - start)), start, {}});
    } else if ((c == '-' && next == '-') || (c == '/' && next == '*')) {
      // This must come before the operators, or "--" would pass as two minus signs while the SQL
      // engine would skip what follows as a comment. With a space, as in "1 - -2", the signs
      // remain operators.
      throw Refusal{"\"" + std::string(text.substr(i, 2)) + "\" (character " +
                    std::to_string(i + 1) + ") begins a comment, which is not allowed"};
    } else if ((c == '<' && (next == '=' || next == '>')) || (c == '>' && next == '=') ||
               (c == '=' && next == '=') || (c == '!' && next == '=')) {
      // Two-character operators are tried before single ones, or "<=" would become "<" and "=".
      symbol(2);
    } else if (std::string_view("+-*/%()<>=,").find(static_cast<char>(c)) !=
               std::string_view::npos) {
      symbol(1);
    } else {
      std::string shown(1, static_cast<char>(c));
      if (c == '\'') shown = "'";
      Token token{Kind::Symbol, shown, shown, i, {}};
      if (c == '\'') refuse(token, "begins a text: an expression holds numbers and fields only");
      // Control characters are described and not echoed, which keeps them out of the message.
      if (c < 0x20 || c == 0x7f) {
        throw Refusal{"a control character (character " + std::to_string(i + 1) +
                      ") is not allowed"};
      }
      refuse(token, "is not an operator of an expression (+ - * / % and comparisons)");
    }
  }
}

// The tokens of `text`; the first thing it cannot hold ends them as a Bad token.
std::vector<Token> tokens(std::string_view text) {
  std::vector<Token> found;
  try {
    tokensUntilRefused(text, found);
  } catch (const Refusal& refusal) {
    // The tokens found before the fault stay in the list. For an unknown function called with a
    // quoted text, the parser meets the function's name first and refuses that.
    found.push_back({Kind::Bad, "", "", text.size(), refusal.reason});
  }
  // The End token is added even after a Bad one. The parser never steps past End, so reading the
  // current token needs no bounds check.
  found.push_back({Kind::End, "", "", text.size(), {}});
  return found;
}

// Names are held in upper case, matching the upper-cased text of a Name token.
struct Function {
  std::string_view name;
  int least;
  int most;  // -1: any number from `least`
};

// SQLite's (and OGR's) mathematical functions and the few that choose a
// value; min and max take two or more (with one they are aggregates).
constexpr Function functions[] = {
    {"ABS", 1, 1},       {"SIGN", 1, 1},    {"SQRT", 1, 1},    {"EXP", 1, 1},     {"LN", 1, 1},
    {"LOG", 1, 2},       {"LOG10", 1, 1},   {"LOG2", 1, 1},    {"POW", 2, 2},     {"POWER", 2, 2},
    {"MOD", 2, 2},       {"MIN", 2, -1},    {"MAX", 2, -1},    {"ROUND", 1, 2},   {"FLOOR", 1, 1},
    {"CEIL", 1, 1},      {"CEILING", 1, 1}, {"TRUNC", 1, 1},   {"SIN", 1, 1},     {"COS", 1, 1},
    {"TAN", 1, 1},       {"ASIN", 1, 1},    {"ACOS", 1, 1},    {"ATAN", 1, 1},    {"ATAN2", 2, 2},
    {"SINH", 1, 1},      {"COSH", 1, 1},    {"TANH", 1, 1},    {"ASINH", 1, 1},   {"ACOSH", 1, 1},
    {"ATANH", 1, 1},     {"PI", 0, 0},      {"DEGREES", 1, 1}, {"RADIANS", 1, 1}, {"IIF", 3, 3},
    {"COALESCE", 2, -1}, {"NULLIF", 2, 2},
};

// The engine's keywords: as a bare name each would change what the text
// means (a keyword of the grammar is taken where the grammar has it).
constexpr std::string_view keywords[] = {
    "ABORT",
    "ACTION",
    "ADD",
    "AFTER",
    "ALL",
    "ALTER",
    "ALWAYS",
    "ANALYZE",
    "AND",
    "AS",
    "ASC",
    "ATTACH",
    "AUTOINCREMENT",
    "BEFORE",
    "BEGIN",
    "BETWEEN",
    "BY",
    "CASCADE",
    "CASE",
    "CAST",
    "CHECK",
    "COLLATE",
    "COLUMN",
    "COMMIT",
    "CONFLICT",
    "CONSTRAINT",
    "CREATE",
    "CROSS",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "DATABASE",
    "DEFAULT",
    "DEFERRABLE",
    "DEFERRED",
    "DELETE",
    "DESC",
    "DETACH",
    "DISTINCT",
    "DO",
    "DROP",
    "EACH",
    "ELSE",
    "END",
    "ESCAPE",
    "EXCEPT",
    "EXCLUDE",
    "EXCLUSIVE",
    "EXISTS",
    "EXPLAIN",
    "FAIL",
    "FILTER",
    "FIRST",
    "FOLLOWING",
    "FOR",
    "FOREIGN",
    "FROM",
    "FULL",
    "GENERATED",
    "GLOB",
    "GROUP",
    "GROUPS",
    "HAVING",
    "IF",
    "IGNORE",
    "IMMEDIATE",
    "IN",
    "INDEX",
    "INDEXED",
    "INITIALLY",
    "INNER",
    "INSERT",
    "INSTEAD",
    "INTERSECT",
    "INTO",
    "IS",
    "ISNULL",
    "JOIN",
    "KEY",
    "LAST",
    "LEFT",
    "LIKE",
    "LIMIT",
    "MATCH",
    "MATERIALIZED",
    "NATURAL",
    "NO",
    "NOT",
    "NOTHING",
    "NOTNULL",
    "NULL",
    "NULLS",
    "OF",
    "OFFSET",
    "ON",
    "OR",
    "ORDER",
    "OTHERS",
    "OUTER",
    "OVER",
    "PARTITION",
    "PLAN",
    "PRAGMA",
    "PRECEDING",
    "PRIMARY",
    "QUERY",
    "RAISE",
    "RANGE",
    "RECURSIVE",
    "REFERENCES",
    "REGEXP",
    "REINDEX",
    "RELEASE",
    "RENAME",
    "REPLACE",
    "RESTRICT",
    "RETURNING",
    "RIGHT",
    "ROLLBACK",
    "ROW",
    "ROWS",
    "SAVEPOINT",
    "SELECT",
    "SET",
    "TABLE",
    "TEMP",
    "TEMPORARY",
    "THEN",
    "TIES",
    "TO",
    "TRANSACTION",
    "TRIGGER",
    "UNBOUNDED",
    "UNION",
    "UNIQUE",
    "UPDATE",
    "USING",
    "VACUUM",
    "VALUES",
    "VIEW",
    "VIRTUAL",
    "WHEN",
    "WHERE",
    "WINDOW",
    "WITH",
    "WITHOUT",
};

// The word must already be upper-cased; the comparison is exact.
bool isKeyword(const std::string& word) {
  return std::find(std::begin(keywords), std::end(keywords), word) != std::end(keywords);
}

const Function* findFunction(const std::string& word) {
  for (const Function& f : functions)
    if (f.name == word) return &f;
  return nullptr;
}

// Each method parses one level of precedence and leaves `position_` on the first token it does not
// use. Returning means the level was accepted, and any fault leaves by a Refusal. The levels from
// loosest to tightest are disjunction, conjunction, negation, comparison, sum, product, unary and
// primary.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  void whole() {
    disjunction();
    // Tokens left over mean that two operands stand side by side: for "zinc lead" the parse stops
    // at "lead".
    if (peek().kind != Kind::End) refuse(peek(), "is not allowed here: an operator is missing");
  }

 private:
  const Token& peek() const {
    // Nearly all reading goes through here, so a Bad token raises its reason as soon as it is
    // looked at, even by a mere test for an operator.
    if (tokens_[position_].kind == Kind::Bad) throw Refusal{tokens_[position_].reason};
    return tokens_[position_];
  }
  // The reference stays valid after the step, because the token list does not change during the
  // parse.
  const Token& take() {
    peek();
    return tokens_[position_++];
  }
  bool symbol(std::string_view s) const { return peek().kind == Kind::Symbol && peek().text == s; }
  // Testing the kind keeps a quoted "AND" a field; a bare one in any case is the operator.
  bool word(std::string_view w) const { return peek().kind == Kind::Name && peek().text == w; }
  void expectWord(std::string_view w) {
    if (!word(w)) refuse(peek(), "is not allowed here: " + std::string(w) + " is wanted");
    take();
  }

  // Each level of parentheses, function or CASE goes one deeper.
  struct Deeper {
    // The depth limit bounds the recursion of the parser as well as the nesting of the text: 50
    // open parentheses pass and the 51st is refused. When the constructor throws, the destructor
    // does not run and the count stays raised, which has no effect because the Refusal ends the
    // parse.
    explicit Deeper(Parser& p) : parser(p) {
      if (++parser.depth_ > maxFieldExpressionDepth)
        throw Refusal{"it nests deeper than " + std::to_string(maxFieldExpressionDepth) +
                      " levels"};
    }
    ~Deeper() { --parser.depth_; }
    Parser& parser;
  };

  void disjunction() {
    conjunction();
    // Operators of one level are taken in a loop, so a long chain such as a OR b OR c adds no
    // depth.
    while (word("OR")) {
      take();
      conjunction();
    }
  }
  void conjunction() {
    negation();
    while (word("AND")) {
      take();
      negation();
    }
  }
  void negation() {
    if (word("NOT")) {
      // NOT recurses into itself, so a run of them must count as nesting too.
      const Deeper deeper(*this);
      take();
      negation();
      return;
    }
    comparison();
  }
  void comparison() {
    sum();
    // Ordering, equality and IS share one level and may be chained, as in a < b = c. How the
    // operands group does not matter here, since only acceptance is decided.
    for (;;) {
      if (symbol("<") || symbol("<=") || symbol(">") || symbol(">=") || symbol("=") ||
          symbol("==") || symbol("!=") || symbol("<>")) {
        take();
        sum();
      } else if (word("IS")) {
        take();
        // NOT is optional, but NULL must follow: "a IS 3" is refused at the 3.
        if (word("NOT")) take();
        expectWord("NULL");
      } else {
        return;
      }
    }
  }
  void sum() {
    product();
    while (symbol("+") || symbol("-")) {
      take();
      product();
    }
  }
  void product() {
    unary();
    while (symbol("*") || symbol("/") || symbol("%")) {
      take();
      unary();
    }
  }
  void unary() {
    if (symbol("-") || symbol("+")) {
      // Repeated signs recurse, so "+ + + a" counts three levels.
      const Deeper deeper(*this);
      take();
      unary();
      return;
    }
    primary();
  }
  void primary() {
    const Token& token = peek();
    if (token.kind == Kind::Number || token.kind == Kind::QuotedName) {
      take();
      return;
    }
    if (symbol("(")) {
      const Deeper deeper(*this);
      take();
      disjunction();
      if (!symbol(")")) refuse(peek(), "is not allowed here: ) is wanted");
      take();
      return;
    }
    if (token.kind == Kind::Name) {
      // CASE and NULL are in the keyword table as well, so they must be handled before the keyword
      // test below.
      if (token.text == "CASE") return condition();
      if (token.text == "NULL") {
        take();
        return;
      }
      // The name is taken before looking for a parenthesis, which decides between a call and a
      // field. A keyword followed by one is judged as a function, so "replace(" is refused as an
      // unknown function.
      take();
      if (symbol("(")) return call(token);
      if (isKeyword(token.text))
        refuse(token, "is not allowed: a keyword of SQL (quote a field of that name: \"" +
                          token.shown + "\")");
      return;  // a field
    }
    // An empty text comes here too, giving "the expression ends where a number or a field is
    // wanted".
    if (token.kind == Kind::End) refuse(token, "where a number or a field is wanted");
    refuse(token, "is not allowed here: a number, a field or ( is wanted");
  }
  // Entered with the parenthesis as the current token and `name` already taken. The name is looked
  // up before the arguments are read, so an unknown function is reported ahead of any fault inside
  // them.
  void call(const Token& name) {
    const Function* function = findFunction(name.text);
    if (function == nullptr)
      refuse(name, "is not a function an expression may call (" +
                       std::string(fieldExpressionFunctions) + ")");
    const Deeper deeper(*this);
    take();  // (
    int arguments = 0;
    // An immediate closing parenthesis means no arguments, as in pi(). After a comma an argument
    // must follow, so "abs(1,)" is refused at the parenthesis.
    if (!symbol(")")) {
      for (;;) {
        disjunction();
        ++arguments;
        if (!symbol(",")) break;
        take();
      }
    }
    if (!symbol(")")) refuse(peek(), "is not allowed here: , or ) is wanted");
    take();
    // The count is checked after the closing parenthesis, so that the message can give the full
    // number: min(a) "takes 2 or more arguments, not 1".
    if (arguments < function->least || (function->most >= 0 && arguments > function->most)) {
      const std::string wanted =
          function->most < 0 ? std::to_string(function->least) + " or more"
          : function->least == function->most
              ? std::to_string(function->least)
              : std::to_string(function->least) + " or " + std::to_string(function->most);
      refuse(name, "takes " + wanted + " arguments, not " + std::to_string(arguments));
    }
  }
  void condition() {
    const Deeper deeper(*this);
    take();  // CASE
    // Anything other than WHEN right after CASE is the value to be compared with the WHEN items.
    // At least one WHEN is required in either form.
    if (!word("WHEN")) disjunction();
    if (!word("WHEN")) refuse(peek(), "is not allowed here: WHEN is wanted");
    while (word("WHEN")) {
      take();
      disjunction();
      expectWord("THEN");
      disjunction();
    }
    if (word("ELSE")) {
      take();
      disjunction();
    }
    // END closes the innermost CASE. Operands cannot swallow it, because as a bare name it is a
    // refused keyword.
    expectWord("END");
  }

  // Ends with an End token, put there by tokens(); peek() relies on it.
  std::vector<Token> tokens_;
  std::size_t position_ = 0;
  // Levels open at this moment, changed by Deeper alone.
  int depth_ = 0;
};

}  // namespace

std::string fieldExpressionFault(std::string_view expression) {
  // The length is tested before any token is made, so an overlong text costs no parsing.
  if (expression.size() > maxFieldExpressionLength)
    return "it is " + std::to_string(expression.size()) + " characters long, more than " +
           std::to_string(maxFieldExpressionLength);
  try {
    Parser(tokens(expression)).whole();
  } catch (const Refusal& refusal) {
    // An empty result means acceptance, so a Refusal must always carry a reason.
    return refusal.reason;
  }
  return {};
}

// Turns the fault into the DeckError a user sees, with the text as given and a summary of what is
// allowed.
void checkFieldExpression(const std::string& expression) {
  const std::string fault = fieldExpressionFault(expression);
  if (fault.empty()) return;
  throw DeckError("--vars: " + expression + ": " + fault +
                  " (an item of --vars is a field's name or an arithmetic expression of the "
                  "fields: numbers, + - * / %, comparisons, CASE and the functions " +
                  std::string(fieldExpressionFunctions) + ")");
}

}  // namespace cokmap::deckmaker

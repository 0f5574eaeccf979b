#pragma once
// An output written under a temporary name in its target's directory and
// renamed into place on commit(), so that a failed run leaves neither a
// partial file nor a changed old one. An existing target is refused unless
// `force`.

#include <string>

namespace cokmap::deckmaker {

class OutputFile {
 public:
  // Throws DeckError when the target exists and `force` is false.
  OutputFile(std::string target, bool force);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&&) noexcept;

  const std::string& target() const { return target_; }
  const std::string& temporaryPath() const { return temporary_; }
  void write(const std::string& bytes);  // the whole contents, to the temporary name
  void commit();                          // rename into place; throws DeckError

 private:
  std::string target_;
  std::string temporary_;
  bool force_ = false;
  bool committed_ = false;
};

}  // namespace cokmap::deckmaker

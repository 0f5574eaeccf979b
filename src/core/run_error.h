#pragma once
// The two ways a run can fail, and the reports they print.
//
// Failures are never returned to a caller: the failing operation throws one
// of these, and the run's single exit path (the app's main) writes out the
// buffered records, prints the report on standard error and exits with the
// status the failure carries.

#include <cstdint>
#include <exception>
#include <string>

namespace cokmap {

// The statement word of the operation that failed, as the report shows it.
enum class Statement { Read, Write, Open };

// An input or output failure: "run-time error F6501: READ(deck.dat)" and a
// one-line description. Exit status 1.
class RunError : public std::exception {
 public:
  RunError(int32_t number, Statement statement, std::string fileName, std::string description);

  int32_t number() const { return number_; }
  Statement statement() const { return statement_; }
  const std::string& fileName() const { return fileName_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  int32_t number_;
  Statement statement_;
  std::string fileName_;
  std::string description_;
};

// The standard description of an error number ("end of file encountered").
std::string errorDescription(int32_t number);

// Shorthand: a RunError with the standard description of its number.
RunError runError(int32_t number, Statement statement, std::string fileName);

// Codes of the trapped floating-point faults; the exit status is 128 + code.
enum class FaultKind : int32_t { Invalid = 1, DivideByZero = 3, Overflow = 4 };

// A trapped floating-point fault: "run-time error M6101: MATH".
class FloatingPointFault : public std::exception {
 public:
  explicit FloatingPointFault(FaultKind kind) : kind_(kind) {}
  FaultKind kind() const { return kind_; }
  const char* what() const noexcept override;

 private:
  FaultKind kind_;
};

// The exact bytes of each report, CR LF line ends included.
std::string runErrorReport(const RunError& error);
std::string faultReport(const FloatingPointFault& fault);

// Exit statuses: 1 for a RunError, 128 + code for a fault.
inline int exitStatus(const RunError&) { return 1; }
inline int exitStatus(const FloatingPointFault& fault) {
  return 128 + static_cast<int>(fault.kind());
}

}  // namespace cokmap

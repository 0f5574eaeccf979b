/*
 * Builds the failures of a run and lays out the text printed for them. runError pairs a number
 * with the description looked up by errorDescription; runErrorReport later joins number, statement
 * word, file name and description, while faultReport needs only the fault's kind. Both reports
 * open with a CR LF, so they start on a fresh line.
 */
#include "core/run_error.h"

#include <cstdio>

namespace cokmap {

RunError::RunError(int32_t number, Statement statement, std::string fileName,
                   std::string description)
    : number_(number),
      statement_(statement),
      fileName_(std::move(fileName)),
      description_(std::move(description)) {}

std::string errorDescription(int32_t number) {
  switch (number) {
    case 6100: return "integer overflow";
    case 6101: return "invalid integer";
    case 6102: return "invalid number";
    case 6103: return "invalid real";
    case 6104: return "real overflow";
    case 6302: return "invalid base form";
    case 6303: return "base out of range";
    case 6412: return "invalid file name or request";
    case 6414: return "access denied";
    case 6415: return "file already exists";
    case 6416: return "file not found";
    case 6417: return "too many open files";
    case 6421: return "access denied";
    case 6422: return "no space left on device";
    case 6500: return "read error";
    case 6501: return "end of file encountered";
    case 6502: return "repeat count less than 1";
    case 6503: return "invalid repeat count";
    case 6504: return "invalid number";
    // A number outside the table still gets a text, so a report built through runError keeps its
    // second line.
    default: return "input or output error";
  }
}

RunError runError(int32_t number, Statement statement, std::string fileName) {
  return RunError(number, statement, std::move(fileName), errorDescription(number));
}

const char* FloatingPointFault::what() const noexcept {
  switch (kind_) {
    case FaultKind::Invalid: return "invalid";
    case FaultKind::DivideByZero: return "divide by 0";
    case FaultKind::Overflow: return "overflow";
  }
  // Reached only if kind_ holds a value that is none of the three enumerators.
  return "floating-point fault";
}

std::string runErrorReport(const RunError& error) {
  char number[16];
  // Pads to four digits: 6501 gives F6501, 39 would give F0039. The longest 32-bit number, with F
  // and the terminator, takes 13 of the 16 bytes.
  std::snprintf(number, sizeof number, "F%04d", static_cast<int>(error.number()));
  const char* word = error.statement() == Statement::Read    ? ": READ("
                     : error.statement() == Statement::Write ? ": WRITE("
                                                             : ": OPEN(";
  std::string report = "\r\nrun-time error ";
  report += number;
  report += word;
  report += error.fileName();
  if (error.description().empty()) return report + ")\r\n";
  return report + ")\r\n- " + error.description() + "\r\n";
}

std::string faultReport(const FloatingPointFault& fault) {
  std::string report = "\r\nrun-time error M61";
  // The two digits repeat FaultKind's values, so DivideByZero prints M6103. Overflow is the
  // fall-through: a kind added to the enum would print 04 until it has a branch here.
  report += fault.kind() == FaultKind::Invalid        ? "01"
            : fault.kind() == FaultKind::DivideByZero ? "03"
                                                      : "04";
  report += ": MATH\r\n- floating-point error: ";
  report += fault.what();
  return report + "\r\n";
}

}  // namespace cokmap

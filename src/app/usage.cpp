/*
 * Answers a request for help or the version with a text and leaves the printing to the caller. An
 * empty result means that the run goes ahead. The file system is asked only when the first
 * argument is one of the two words.
 */
#include "app/usage.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/version.h"

namespace cokmap {
namespace {

// The statuses for signals are 128 plus the signal number: 130 for SIGINT (2), 143 for SIGTERM
// (15), 129 for SIGHUP (1). So 129 stands in both lists, and the report on standard error tells
// the two cases apart. Defaults and statuses are plain text here and must be changed together with
// the code.
constexpr std::string_view usage =
    "Usage: cokmap [DECK]\n"
    "       cokmap --help | --version\n"
    "\n"
    "Batch co-kriging of up to five variables on a regular grid. Reads the input\n"
    "deck DECK (asks for its name on standard input when none is given), prints\n"
    "the report and every estimated node on standard output, and writes result\n"
    "files in the current directory.\n"
    "\n"
    "The deck, in free format, each record on a new line: the control record\n"
    "(undersampled switch, NV, result-file switch, ART switch: 1 to solve), the\n"
    "grid record (rows, columns, max Y, max X, increment on X, increment on Y),\n"
    "NV variogram records (K, model, nugget, sill, range, angle, ratio,\n"
    "influence), one record per pair I < J (I, J and the same fields, for the\n"
    "variogram of the sum of the two variables), then data records (NV values,\n"
    "Y, X) up to one with Y and X both zero.\n"
    "\n"
    "Files created, none of which may exist beforehand: TEMP.DAT (always empty),\n"
    "WEIGHT.DAT, VARI.DAT and CONTOR.DAT (empty unless the result-file switch\n"
    "is 1). After a failed run, move them away before the next.\n"
    "\n"
    "Environment: COKMAP_THREADS=N, the number of threads (default: all);\n"
    "COKMAP_ROWS=A-B, only the nodes of rows A to B (a shard of a larger run).\n"
    "Exit status: 0 done, 1 input or output error, 129, 131 or 132 a\n"
    "floating-point fault (not a signal), 130, 143 or 129 stopped by SIGINT,\n"
    "SIGTERM or SIGHUP.\n"
    "Manual: man cokmap (in the source tree: man -l man/cokmap.1).\n";

// A name that something answers to, even a dangling link, is a deck.
bool nameIsFree(const std::string& name) {
  struct stat status;
  // A failure other than ENOENT, such as a directory that may not be searched, counts as a name in
  // use, so the word goes on as a deck name.
  return ::lstat(name.c_str(), &status) != 0 && errno == ENOENT;
}

}  // namespace

std::optional<std::string> informationRequested(std::span<const std::string> arguments) {
  if (arguments.empty()) return std::nullopt;
  const std::string& first = arguments.front();
  if (first != "--help" && first != "--version") return std::nullopt;
  if (!nameIsFree(first)) return std::nullopt;
  if (first == "--version") return "cokmap " + std::string(versionText) + "\n";
  return std::string(usage);
}

}  // namespace cokmap

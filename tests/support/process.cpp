/*
 * Gives tests their file helpers, temporary directories and a small disk, and runs a program as a
 * child process whose standard streams are files or closed. Both runProcess() forms end in run(),
 * which writes the input, opens the streams, starts the child, waits for it and only then reads
 * back what it wrote. Because the streams are files and not pipes, a child with much output cannot
 * block while nobody reads. The captures lie in a scratch directory of their own, so they do not
 * show up among the files of the directory under test.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "companion/process.h"

namespace cokmap::testing {

namespace fs = std::filesystem;

// Binary mode keeps CR LF as written. A file that cannot be opened reads as an empty string, not
// as an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "cokmap-test-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so the path is taken from it afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // A test may have taken away write permission, without which the entries could not be removed.
  // The error_code forms keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::map<std::string, std::string> ScratchDirectory::files() const {
  std::map<std::string, std::string> found;
  // Looks at the top level only; subdirectories are left out.
  for (const auto& entry : fs::directory_iterator(path_))
    if (entry.is_regular_file()) found[entry.path().filename().string()] = readFile(entry.path());
  return found;
}

namespace {

// outputTo has three meanings: absent captures standard output, an empty string closes it, and
// anything else names the file to write to.
ProcessResult run(const std::string& binary, const fs::path& directory,
                  const ProcessOptions& options, const std::optional<std::string>& outputTo) {
  using companion::FileDescriptor;
  ScratchDirectory capture;
  const fs::path outPath = capture.path() / "stdout";
  const fs::path errPath = capture.path() / "stderr";
  const fs::path inPath = capture.path() / "stdin";
  if (options.input) writeFile(inPath, *options.input);

  const FileDescriptor in =
      options.input ? FileDescriptor::open(inPath, O_RDONLY) : FileDescriptor();
  const FileDescriptor err = FileDescriptor::open(errPath, O_WRONLY | O_CREAT | O_TRUNC);
  FileDescriptor out;
  if (!outputTo)
    out = FileDescriptor::open(outPath, O_WRONLY | O_CREAT | O_TRUNC);
  else if (!outputTo->empty())
    out = FileDescriptor::open(*outputTo, O_WRONLY);
  if (!err.valid() || (outputTo.value_or("x").size() > 0 && !out.valid()))
    throw std::runtime_error("cannot open the test's standard streams");

  companion::ProcessSetup setup;
  setup.arguments = {binary};
  setup.arguments.insert(setup.arguments.end(), options.arguments.begin(), options.arguments.end());
  setup.directory = directory;
  setup.environment = options.environment;
  setup.streams = {in.get(), out.get(), err.get()};
  ProcessResult result;
  result.status = companion::waitForProcess(companion::startProcess(setup));
  if (!outputTo) result.output = readFile(outPath);
  result.error = readFile(errPath);
  return result;
}

}  // namespace

SmallDevice::SmallDevice(const fs::path& where, int kilobytes) : where_(where) {
  fs::create_directory(where_);
  const std::string options = "size=" + std::to_string(kilobytes) + "k";
  mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDevice::~SmallDevice() {
  // MNT_DETACH unmounts even while a file on it is still open. The directory itself stays for its
  // owner to remove.
  if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}

ProcessResult runProcess(const std::string& binary, const fs::path& directory,
                         const ProcessOptions& options) {
  return run(binary, directory, options, std::nullopt);
}

ProcessResult runProcess(const std::string& binary, const fs::path& directory,
                         const ProcessOptions& options, const std::string& outputTo) {
  return run(binary, directory, options, outputTo);
}

bool resultsHoldAsterisks(const std::string& console, const fs::path& directory) {
  const size_t heading = console.find("KRIGING RESULTS");
  if (heading == std::string::npos) throw std::runtime_error("no results heading in the console");
  // The search begins at the end of the heading's line, so asterisks printed earlier do not count.
  // A missing result file reads as empty and counts as having none.
  return console.find('*', console.find('\n', heading)) != std::string::npos ||
         readFile(directory / "CONTOR.DAT").find('*') != std::string::npos ||
         readFile(directory / "VARI.DAT").find('*') != std::string::npos;
}

}  // namespace cokmap::testing

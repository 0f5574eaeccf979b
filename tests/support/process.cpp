#include "support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace cokmap::testing {

namespace fs = std::filesystem;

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
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::map<std::string, std::string> ScratchDirectory::files() const {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(path_))
    if (entry.is_regular_file()) found[entry.path().filename().string()] = readFile(entry.path());
  return found;
}

namespace {

ProcessResult run(const std::string& binary, const fs::path& directory,
                  const ProcessOptions& options, const std::optional<std::string>& outputTo) {
  ScratchDirectory capture;
  const fs::path outPath = capture.path() / "stdout";
  const fs::path errPath = capture.path() / "stderr";
  const fs::path inPath = capture.path() / "stdin";
  if (options.input) writeFile(inPath, *options.input);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(125);
    int in = options.input ? open(inPath.c_str(), O_RDONLY) : -1;
    if (in >= 0) {
      dup2(in, 0);
      close(in);
    } else {
      close(0);
    }
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    close(err);
    if (outputTo && outputTo->empty()) {
      close(1);
    } else {
      int out = outputTo ? open(outputTo->c_str(), O_WRONLY)
                         : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(125);
      dup2(out, 1);
      close(out);
    }
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(126);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ProcessResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (!outputTo) result.output = readFile(outPath);
  result.error = readFile(errPath);
  return result;
}

}  // namespace

ProcessResult runProcess(const std::string& binary, const fs::path& directory,
                         const ProcessOptions& options) {
  return run(binary, directory, options, std::nullopt);
}

ProcessResult runProcess(const std::string& binary, const fs::path& directory,
                         const ProcessOptions& options, const std::string& outputTo) {
  return run(binary, directory, options, outputTo);
}

}  // namespace cokmap::testing

#include "textio/file_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/run_error.h"

namespace cokmap {

namespace {

constexpr std::size_t argumentNameLength = 79;
constexpr std::size_t replyNameLength = 78;

int32_t openErrorNumber(int error) {
  switch (error) {
    case EEXIST: return 6415;
    case ENOENT:
    case ENOTDIR: return 6416;
    case EACCES:
    case EPERM:
    case EROFS: return 6414;
    case EMFILE:
    case ENFILE: return 6417;
    default: return 6412;
  }
}

int openNamed(const std::string& name, int flags) {
  // The system call would silently open a shorter name.
  if (name.find('\0') != std::string::npos) throw runError(6412, Statement::Open, name);
  for (;;) {
    int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EINTR) throw runError(openErrorNumber(errno), Statement::Open, name);
  }
}

std::string_view trimBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// One line of `input`, read a byte at a time so that nothing after it is
// consumed; its line end (LF or CR LF) removed and cut to 78 bytes. A last
// line without a line end counts; false only when no byte is left.
// `cut` tells whether more than blanks lay beyond the 78 bytes kept.
bool readReplyLine(ByteSource& input, std::string& reply, bool& cut) {
  reply.clear();
  std::size_t length = 0;
  // The lengths up to the last byte other than a blank, and up to the one
  // before it, in case that last byte is the CR of a CR LF.
  std::size_t textLength = 0;
  std::size_t earlierTextLength = 0;
  char last = 0;
  char c;
  bool any = false;
  while (input.readBlock(&c, 1) == 1) {
    any = true;
    if (c == '\n') {
      if (last == '\r') {
        --length;
        textLength = earlierTextLength;
      }
      break;
    }
    if (reply.size() < replyNameLength + 1) reply.push_back(c);
    ++length;
    if (c != ' ') {
      earlierTextLength = textLength;
      textLength = length;
    }
    last = c;
  }
  reply.resize(std::min({reply.size(), length, replyNameLength}));
  cut = textLength > replyNameLength;
  return any;
}

}  // namespace

std::unique_ptr<DescriptorSink> createNewFile(const std::string& name) {
  int fd = openNamed(name, O_WRONLY | O_CREAT | O_EXCL);
  return std::make_unique<DescriptorSink>(fd, name, true);
}

std::unique_ptr<DescriptorSource> openDeck(const std::string& name, std::size_t cutTo) {
  try {
    int fd = openNamed(name, O_RDONLY);
    auto source = std::make_unique<DescriptorSource>(fd, name, true);
    // A directory opens on this system but cannot be read as a deck; the
    // file layer refuses it as access denied.
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      throw runError(6414, Statement::Open, name);
    }
    return source;
  } catch (const RunError& error) {
    if (cutTo == 0) throw;
    // The name in the report is not the one typed: say why.
    throw RunError(error.number(), error.statement(), error.fileName(),
                   error.description() + " (the name given is longer: only its first " +
                       std::to_string(cutTo) + " characters are kept)");
  }
}

std::string deckNameFromArgument(std::string_view argument) {
  return std::string(trimBlanks(argument.substr(0, argumentNameLength)));
}

std::size_t deckNameCut(std::string_view argument) {
  if (argument.size() <= argumentNameLength) return 0;
  const bool lost = argument.find_first_not_of(' ', argumentNameLength) != std::string_view::npos;
  return lost ? argumentNameLength : 0;
}

std::string promptForFileName(ConsoleChannel& console, ByteSource& input, int channel,
                              std::size_t* cutTo) {
  const std::string prompt = "File name missing or blank - please enter file name\r\nUNIT " +
                             std::to_string(channel) + "? ";
  console.endOwedLine();
  std::string reply;
  for (;;) {
    console.writeText(prompt);
    console.flush();
    bool cut = false;
    if (!readReplyLine(input, reply, cut)) throw runError(6501, Statement::Read, "CON");
    std::string_view name = trimBlanks(reply);
    if (name.empty()) continue;
    if (cutTo != nullptr) *cutTo = cut ? replyNameLength : 0;
    return std::string(name);
  }
}

}  // namespace cokmap

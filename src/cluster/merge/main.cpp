// cokmap-merge: the shards of a run joined into the bytes of one run.

#include <csignal>
#include <string>
#include <vector>

#include "cluster/merge.h"
#include "textio/byte_stream.h"

int main(int argc, char** argv) {
  // A closed pipe is a write failure to report, as in the program.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  cokmap::DescriptorSink output(1, "CON", false);
  cokmap::DescriptorSink error(2, "ERR", false);
  return cokmap::cluster::mergeMain(arguments, output, error);
}

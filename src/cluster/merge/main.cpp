// cokmap-merge: the shards of a run joined into the bytes of one run.

#include "cluster/merge.h"
#include "companion/command_frame.h"
#include "textio/byte_stream.h"

int main(int argc, char** argv) {
  // The merged run's bytes go out as the program's do; the command's own
  // messages through the frame.
  cokmap::DescriptorSink console(1, "CON", false);
  cokmap::DescriptorSink consoleErrors(2, "ERR", false);
  return cokmap::companion::companionMain(
      argc, argv, [&](auto arguments, std::ostream& out, std::ostream& err) {
        return cokmap::cluster::mergeMain(arguments, out, err, console, consoleErrors);
      });
}

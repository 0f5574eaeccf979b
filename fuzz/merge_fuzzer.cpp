// Shard directories for cokmap-merge: the input holds files named
// "DIRECTORY/NAME" ("@@ shard-0001/shard", "@@ shard-0001/CONTOR.DAT",
// ...), laid out in the scratch directory; the directories, in the order
// they first appear, are the shards handed to the command's own runMerge,
// which checks them against each other and, when they fit, writes the
// merged run in the scratch directory. Shards that disagree (other decks,
// gaps or overlaps in the rows, sizes that do not match, a status that
// says running) must end in a ShardError; anything else is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "cluster/merge.h"
#include "cluster/shard_directory.h"
#include "scratch.h"
#include "textio/byte_stream.h"

using namespace cokmap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const fuzz::InScratch here;
  cluster::MergeOptions options;
  for (const fuzz::NamedFile& file : fuzz::splitFiles(input)) {
    if (!fuzz::isScratchName(file.name)) continue;
    const std::filesystem::path name(file.name);
    if (!name.has_parent_path()) continue;
    std::error_code ignored;
    if (std::filesystem::is_directory(fuzz::scratch().path() / name, ignored)) continue;
    fuzz::scratch().write(name, file.bytes);
    const std::filesystem::path shard = name.parent_path();
    if (std::find(options.shards.begin(), options.shards.end(), shard) == options.shards.end())
      options.shards.push_back(shard);
  }
  if (options.shards.empty()) return 0;
  MemorySink console;
  MemorySink errors;
  try {
    cluster::runMerge(options, console, errors);
  } catch (const cluster::ShardError&) {
  }
  return 0;
}

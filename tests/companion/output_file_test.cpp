/*
 * Follows an output file from its reserved temporary name to its final one and lists the scratch
 * directory to see what is left. Content arrives through stream(), by writing to temporaryPath(),
 * or by adopting a file that already exists; in each case commit() gives it the target's name.
 * Without a commit, discard() or the destructor removes the temporary file. An existing target is
 * refused unless force is given, both at the start and again at commit.
 */
#include "companion/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "support/process.h"

namespace cokmap::companion {
namespace {

namespace fs = std::filesystem;
using cokmap::testing::readFile;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;

TEST(AtomicOutputFile, TheTargetAppearsOnlyAtCommit) {
  // Declared before the output file and so destroyed after it: the directory object is still there
  // when the file's destructor cleans up.
  ScratchDirectory scratch;
  const fs::path target = scratch.path() / "map.tif";
  AtomicOutputFile file(target, false);
  // The temporary file shares the target's directory, which keeps both names on one file system.
  EXPECT_EQ(file.temporaryPath().parent_path(), scratch.path());
  EXPECT_EQ(file.temporaryPath().extension(), ".tif");  // drivers choose by extension
  EXPECT_TRUE(fs::exists(file.temporaryPath()));        // the name is reserved
  file.stream() << "bytes";
  EXPECT_FALSE(fs::exists(target));
  file.commit();
  EXPECT_TRUE(file.committed());
  // The file object is still alive here, so commit() itself must have flushed the stream for
  // "bytes" to be read back.
  EXPECT_EQ(scratch.files(), (std::map<std::string, std::string>{{"map.tif", "bytes"}}));
}

TEST(AtomicOutputFile, AFailureLeavesNothing) {
  ScratchDirectory scratch;
  const fs::path target = scratch.path() / "map.tif";
  try {
    AtomicOutputFile file(target, false);
    file.stream() << "half a raster";
    // Unwinding destroys the file before the handler is entered, so the check after the handler
    // already sees the result of the destructor.
    throw std::runtime_error("the job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(scratch.files().empty());
  // An explicit discard does the same.
  AtomicOutputFile file(target, false);
  file.discard();
  EXPECT_TRUE(scratch.files().empty());
  // A discarded file has nothing left to commit, and asking for it is an error rather than a
  // silent success.
  EXPECT_THROW(file.commit(), OutputFileError);
}

TEST(AtomicOutputFile, AnExistingTargetNeedsForce) {
  ScratchDirectory scratch;
  const fs::path target = scratch.path() / "old.txt";
  writeFile(target, "old");
  try {
    AtomicOutputFile file(target, false);
    ADD_FAILURE() << "an existing file was accepted";
  } catch (const OutputFileError& error) {
    EXPECT_NE(std::string(error.what()).find("exists (use --force"), std::string::npos);
  }
  EXPECT_EQ(readFile(target), "old");

  // A file that appears between the check and the commit is not replaced.
  const fs::path late = scratch.path() / "late.txt";
  // Construction succeeds because late.txt does not exist yet. The refusal has to come from
  // commit(), which must not rely on that first check.
  AtomicOutputFile racing(late, false);
  racing.stream() << "new";
  writeFile(late, "someone else's");
  EXPECT_THROW(racing.commit(), OutputFileError);
  EXPECT_EQ(readFile(late), "someone else's");

  AtomicOutputFile forced(target, true);
  forced.stream() << "new";
  forced.commit();
  // The refused racing file is still in scope, so a listing of two files shows that the failed
  // commit removed its temporary itself.
  EXPECT_EQ(scratch.files(), (std::map<std::string, std::string>{{"late.txt", "someone else's"},
                                                                 {"old.txt", "new"}}));
}

TEST(AtomicOutputFile, WritingByNameAndMoving) {
  ScratchDirectory scratch;
  const fs::path target = scratch.path() / "picture.png";
  AtomicOutputFile first(target, false);
  writeFile(first.temporaryPath(), "png");  // as a library that opens by name would
  AtomicOutputFile moved(std::move(first));
  moved.commit();
  EXPECT_EQ(readFile(target), "png");
  // The moved-from object is also still alive. It no longer owns the temporary file, so its
  // destructor has nothing to take away.
  EXPECT_EQ(scratch.files().size(), 1u);
}

TEST(AtomicOutputFile, AdoptsAFileALibraryWroteBesideIt) {
  ScratchDirectory scratch;
  const fs::path sidecar = scratch.path() / ".map.tmp-x.prj";
  writeFile(sidecar, "crs");
  // The adopted file serves as the temporary one, under the name it already has; no second file is
  // reserved.
  AtomicOutputFile adopted = AtomicOutputFile::adopt(sidecar, scratch.path() / "map.prj", false);
  adopted.commit();
  EXPECT_EQ(scratch.files(), (std::map<std::string, std::string>{{"map.prj", "crs"}}));
  // An existing target refuses it, and the written file goes.
  writeFile(sidecar, "again");
  EXPECT_THROW(AtomicOutputFile::adopt(sidecar, scratch.path() / "map.prj", false),
               OutputFileError);
  // The content is still "crs" and not "again": the refusal kept the old target and deleted the
  // sidecar, though no object was ever constructed to own it.
  EXPECT_EQ(scratch.files(), (std::map<std::string, std::string>{{"map.prj", "crs"}}));
  // Uncommitted, it is removed like any temporary file.
  writeFile(sidecar, "dropped");
  {
    AtomicOutputFile dropped =
        AtomicOutputFile::adopt(sidecar, scratch.path() / "other.prj", false);
  }
  EXPECT_EQ(scratch.files().size(), 1u);
}

TEST(AtomicOutputFile, AMissingDirectoryIsAnError) {
  ScratchDirectory scratch;
  // The parent directory "no" is not created on demand, and the error comes from the constructor,
  // before anything could be written.
  EXPECT_THROW(AtomicOutputFile(scratch.path() / "no" / "such.tif", false), OutputFileError);
}

}  // namespace
}  // namespace cokmap::companion

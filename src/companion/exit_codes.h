#pragma once
// Exit statuses shared by every companion command.
//
// A companion never exits with the program's own statuses (1 for an input
// or output failure, 129 and up for a floating-point fault): a script that
// chains `cokmap` and a companion tells them apart by the command alone.

namespace cokmap::companion {

// The job was done; nothing to report.
inline constexpr int exitSuccess = 0;
// The job ran to its end and found something (a check that failed, a job
// of a batch that failed).
inline constexpr int exitFindings = 1;
// The command line or an input file is wrong; nothing was written.
inline constexpr int exitUsage = 2;

}  // namespace cokmap::companion

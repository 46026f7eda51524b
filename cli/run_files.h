#pragma once

// The files of one command's run (its table entry's FileUses, cli/command.h)
// checked together and its outputs committed together. Before the stage
// opens anything, every write is checked against every read and every other
// write, companions included (base/file_check.h); then the run's outputs wait
// in one transaction (base/output_transaction.h) and are committed when the
// command succeeded. A run that fails (an error status, a stage ending the
// process, a signal) leaves every file as it was.

#include <optional>
#include <string>
#include <vector>

#include "base/output_transaction.h"
#include "cli/command.h"

namespace stsketch {

// "" when the run may go ahead, else the first problem among `files`.
std::string file_use_problem(const FileUses& files);

// The files GDAL reads beside a GIS file: a Shapefile's index, attributes,
// projection and code page ("g.shp" -> "g.shx", ...); none for other formats.
std::vector<std::string> gis_companions(const std::string& path);

class RunFiles {
 public:
  // `command` names the command in messages.
  RunFiles(const char* command, const FileUses& files) : command_(command), files_(files) {}

  // Checks every use and, with `commit_together`, opens the run's
  // transaction. False after "stsketch COMMAND: PROBLEM" on standard error:
  // the command ends with status 1 and nothing was written.
  bool start(bool commit_together = true);

  // Commits the run's outputs when `status` is 0 and returns it; else
  // abandons them. A commit that fails is told and gives status 1.
  int finish(int status);

 private:
  const char* command_;
  const FileUses& files_;
  std::optional<OutputTransaction> transaction_;
};

}  // namespace stsketch

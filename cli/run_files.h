#pragma once

// The files of one command's run, declared in one place: each input and
// output option with the companions its file carries ("r.txt.norm" beside
// "r.txt"), --json among the outputs. Before the stage opens anything, every
// write is checked against every read and every other write
// (base/file_uses.h); then the run's outputs wait in one transaction
// (base/output_transaction.h) and are committed together when the command
// succeeded. A run that fails (an error status, a stage ending the process,
// a signal) leaves every file as it was.

#include <optional>
#include <string>
#include <vector>

#include "base/file_uses.h"
#include "base/output_transaction.h"
#include "cli/options.h"

namespace stsketch {

// The companions a file carries, as suffixes of its name.
using Companions = std::vector<std::string>;
// A region file: its universe mapping and its id map.
inline const Companions kRegionCompanions = {".norm", ".ids.tsv"};
// A signature file: its sidecar.
inline const Companions kSignatureCompanions = {".meta"};
// A located stream: its object id map.
inline const Companions kStreamCompanions = {".objects.tsv"};

// The files GDAL reads beside a GIS file: a Shapefile's index, attributes,
// projection and code page ("g.shp" -> "g.shx", ...); none for other formats.
std::vector<std::string> gis_companions(const std::string& path);

class RunFiles {
 public:
  explicit RunFiles(const Options& options) : options_(options) {}

  // The file named by option `option` (without dashes), with the companions
  // beside it. An option whose value is "-" (none, or standard output) names
  // no file.
  RunFiles& read(const char* option,
                 FileUses::Reading reading = FileUses::Reading::kRegular,
                 const Companions& companions = {});
  RunFiles& write(const char* option,
                  const Companions& companions = {});
  // A file no single option names (an input of a list, a CSV's record).
  RunFiles& read_file(const std::string& role, const std::string& path,
                      FileUses::Reading reading = FileUses::Reading::kRegular,
                      const Companions& companions = {});
  RunFiles& write_file(const std::string& role, const std::string& path,
                       const Companions& companions = {});

  // Declares --json, checks every use and opens the run's transaction. False
  // after "stsketch COMMAND: PROBLEM" on standard error: the command ends
  // with status 1 and nothing was written.
  bool start();

  // Commits the run's outputs when `status` is 0 and returns it; else
  // abandons them. A commit that fails is told and gives status 1.
  int finish(int status);

  const FileUses& uses() const { return uses_; }

 private:
  const Options& options_;
  FileUses uses_;
  std::optional<OutputTransaction> transaction_;
};

}  // namespace stsketch

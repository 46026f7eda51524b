#pragma once

#include <string>
#include <vector>

#include "cli/experiment_config.h"

namespace stsketch {

// When an experiment writes a file of its directory.
enum class ExperimentFileWhen {
  kAlways,
  kOwnRegions,  // the regions are not given (--regions): synthetic or imported
  kImported,    // the regions are imported (--regions-from)
  kLocated,     // the stream locates observed positions (--positions)
  kBucketed,    // ... whose times are bucketed (--bucket above 0)
  kSketches,    // per sketch: its signature file and the file's .meta
  kMemory,      // error against memory is drawn (draws_memory)
};

// The files of an experiment's directory, in the order the run writes them
// and its record lists them.
//
//   name                        | record role            | SHA-256 | written
//   ----------------------------+------------------------+---------+------------
//   regions.txt                 | regions                | yes     | own regions
//   regions.txt.ids.tsv         | -                      |         | imported
//   regions.txt.norm            | -                      |         | imported
//   regions.tree                | tree                   | yes     | always
//   stream.txt                  | stream                 | no      | always
//   stream.txt.objects.tsv      | -                      |         | located
//   stream.txt.time.tsv         | -                      |         | bucketed
//   stream.sorted.txt.time.tsv  | -                      |         | bucketed
//   stream.sorted.txt           | sorted                 | no      | always
//   signatures.sig (+ .meta)    | signatures             | yes     | per sketch
//   queries.txt                 | queries                | yes     | always
//   evaluation.csv              | evaluation             | yes     | always
//   evaluation.csv.json         | -                      |         | always
//   accuracy.svg                | accuracy               | yes     | always
//   errors.svg                  | errors                 | yes     | always
//   error_by_count.svg          | error_by_count         | yes     | always
//   accuracy.csv                | accuracy_points        | yes     | always
//   errors.csv                  | errors_points          | yes     | always
//   error_by_count.csv          | error_by_count_points  | yes     | always
//   report.html                 | report                 | yes     | always
//   summary.txt                 | summary                | yes     | always
//   summary.json                | -                      |         | always
//   stages.log                  | log                    | no      | always
//   error_by_memory.svg         | error_by_memory        | yes     | memory
//   error_by_memory.csv         | error_by_memory_points | yes     | memory
//
// The record role names the file in the record's "outputs" ("-": not listed
// there: a sidecar, or the record itself). The signatures.sig row stands for
// every sketch's signature file with its .meta: signatures.sig for the first,
// "<label>.sig" for each further one of a comparison (which the record lists
// after the others, as "signatures_<label>"). The streams are large: the
// record gives their size only.
struct ExperimentFile {
  const char* name;
  const char* role;  // "" when the record's outputs do not list it
  bool checksum;
  ExperimentFileWhen when;
};

// The table above.
const std::vector<ExperimentFile>& experiment_file_table();

// One file a run writes in its directory.
struct ExperimentOutput {
  std::string name;  // in the directory
  const char* role;  // as ExperimentFile's; "" for a further sketch's file too
  bool checksum;
};

// The files a run of `c` writes in its directory, in the table's order.
// `sketch_files` names its signature files, signatures.sig first.
std::vector<ExperimentOutput> experiment_outputs(const ExperimentConfig& c,
                                                 const std::vector<std::string>& sketch_files);

}  // namespace stsketch

/*
 * Keeps the fixed list of files an experiment leaves in its directory and narrows it to those one
 * configuration writes. experiment_outputs walks the table from top to bottom and keeps, drops or
 * expands each row by its `when` condition, so the table's row order is the order of the result. A
 * new file needs a row here, and a new condition also needs a case in the switch.
 */
#include "cli/experiment_files.h"

namespace stsketch {

const std::vector<ExperimentFile>& experiment_file_table() {
  using When = ExperimentFileWhen;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<ExperimentFile> table = {
      {"regions.txt", "regions", true, When::kOwnRegions},
      {"regions.txt.ids.tsv", "", false, When::kImported},
      {"regions.txt.norm", "", false, When::kImported},
      {"regions.tree", "tree", true, When::kAlways},
      {"stream.txt", "stream", false, When::kAlways},
      {"stream.txt.objects.tsv", "", false, When::kLocated},
      {"stream.txt.time.tsv", "", false, When::kBucketed},
      {"stream.sorted.txt.time.tsv", "", false, When::kBucketed},
      {"stream.sorted.txt", "sorted", false, When::kAlways},
      {"signatures.sig", "signatures", true, When::kSketches},
      {"queries.txt", "queries", true, When::kAlways},
      {"evaluation.csv", "evaluation", true, When::kAlways},
      {"evaluation.csv.json", "", false, When::kAlways},
      {"accuracy.svg", "accuracy", true, When::kAlways},
      {"errors.svg", "errors", true, When::kAlways},
      {"error_by_count.svg", "error_by_count", true, When::kAlways},
      {"accuracy.csv", "accuracy_points", true, When::kAlways},
      {"errors.csv", "errors_points", true, When::kAlways},
      {"error_by_count.csv", "error_by_count_points", true, When::kAlways},
      {"report.html", "report", true, When::kAlways},
      {"summary.txt", "summary", true, When::kAlways},
      {"summary.json", "", false, When::kAlways},
      {"stages.log", "log", false, When::kAlways},
      {"error_by_memory.svg", "error_by_memory", true, When::kMemory},
      {"error_by_memory.csv", "error_by_memory_points", true, When::kMemory},
  };
  return table;
}

std::vector<ExperimentOutput> experiment_outputs(const ExperimentConfig& c,
                                                 const std::vector<std::string>& sketch_files) {
  std::vector<ExperimentOutput> outputs;
  for (const ExperimentFile& file : experiment_file_table()) {
    bool written = true;
    switch (file.when) {
      case ExperimentFileWhen::kAlways:
        break;
      case ExperimentFileWhen::kOwnRegions:
        // An import leaves `regions` empty as well, so such a run lists regions.txt together with
        // its two kImported sidecars.
        written = c.regions.empty();
        break;
      case ExperimentFileWhen::kImported:
        written = !c.regions_from.empty();
        break;
      case ExperimentFileWhen::kLocated:
        written = !c.positions.empty();
        break;
      case ExperimentFileWhen::kBucketed:
        written = !c.positions.empty() && c.locate.bucket > 0;
        break;
      case ExperimentFileWhen::kMemory:
        written = draws_memory(c);
        break;
      case ExperimentFileWhen::kSketches:
        // The row's own name is not used here: sketch files {signatures.sig, b.sig} give
        // signatures.sig, signatures.sig.meta, b.sig and b.sig.meta, and only the first carries
        // the role.
        for (std::size_t k = 0; k < sketch_files.size(); ++k) {
          outputs.push_back({sketch_files[k], k == 0 ? file.role : "", file.checksum});
          outputs.push_back({sketch_files[k] + ".meta", "", false});
        }
        // Continues the loop over the table; a break would reach the push below and list
        // signatures.sig a second time.
        continue;
    }
    if (written) outputs.push_back({file.name, file.role, file.checksum});
  }
  return outputs;
}

}  // namespace stsketch

/*
 * Writes the parts of a run's JSON record through a JsonWriter that the caller owns, and reads the
 * file list of such a record back. The add functions append at the writer's current position, so
 * the caller must have the right object or array open: file and sketch records are array elements
 * without a key, while the accuracy and stage records are keyed members of an object. The reader
 * searches for the exact spacing the writer produces instead of parsing JSON in general. Stage
 * timings can also be formatted as plain text.
 */
#include "report/run_record.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/file_check.h"
#include "base/output_transaction.h"
#include "base/sha256.h"
#include "sketch/sketch_family.h"

namespace stsketch {

#ifndef STSKETCH_VERSION
// Used when the build does not define the version.
#define STSKETCH_VERSION "unknown"
#endif

const char* program_version() { return STSKETCH_VERSION; }

// Leaves the outermost object open, so the caller can add further members and must end it.
// Parameter values are all written as strings, numbers included.
void begin_run_record(JsonWriter& json, const std::string& command, const Parameters& parameters) {
  json.begin_object(nullptr)
      .string("program", "stsketch")
      .string("version", program_version())
      .string("command", command);
  json.begin_object("parameters");
  for (const auto& [name, value] : parameters) json.string(name.c_str(), value);
  json.end_object();
}

// Records `path` as given but takes size and checksum from the place where the file currently is.
// The sha256 member is left out when no checksum is asked for, and is null when the file is of a
// special kind or gave no digest.
void add_file_record(JsonWriter& json, const std::string& role, const std::string& path,
                     bool checksum, const FileDigest& digest) {
  // An output still waiting for its run's commit is read where it waits.
  const std::string actual = current_path(path);
  // With an error code, file_size reports a missing file through `ec` instead of throwing, and the
  // record gets a null size.
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(actual, ec);
  json.begin_object(nullptr).string("role", role).string("path", path);
  if (ec) {
    json.null("bytes");
  } else {
    json.integer("bytes", static_cast<long long>(bytes));
  }
  // A pipe was read by the run already (and opening it again could block).
  if (checksum && special_file_kind(actual).empty()) {
    // A `digest` supplied by the caller takes the place of sha256_file; an empty result from
    // either means there is no checksum.
    const std::string sha256 = digest ? digest(actual) : sha256_file(actual);
    if (sha256.empty()) {
      json.null("sha256");
    } else {
      json.string("sha256", sha256);
    }
  } else if (checksum) {
    json.null("sha256");
  }
  json.end_object();
}

// The cast keeps the share from being an integer division: 1 of 5 gives 0.2, and no queries give
// 0. The bootstrap seed is written as a string, unlike the counts.
void add_accuracy_record(JsonWriter& json, const char* key, const AccuracySummary& s) {
  json.begin_object(key)
      .integer("queries", s.queries)
      .integer("scored", s.scored)
      .integer("zero_actual", s.zero_actual)
      .number("zero_actual_share",
              s.queries > 0 ? static_cast<double>(s.zero_actual) / s.queries : 0.0)
      .number("mean_error", s.mean_error)
      .number("rms_error", s.rms_error)
      .number("rms_error_low", s.rms_interval[0])
      .number("rms_error_high", s.rms_interval[1])
      .number("bias", s.bias)
      .number("bias_low", s.bias_interval[0])
      .number("bias_high", s.bias_interval[1])
      .integer("bootstrap_resamples", kBootstrapResamples)
      .string("bootstrap_seed", std::to_string(s.bootstrap_seed))
      .number("median_error", s.median_error)
      .number("p90_error", s.p90_error)
      .number("standard_error", s.standard_error)
      .integer("total_objects", s.total_objects)
      .integer("near_total", s.near_total)
      .boolean("covers_almost_everything", covers_almost_everything(s));
  json.begin_array("by_count");
  for (const CountRange& r : s.ranges) {
    json.begin_object(nullptr)
        .integer("low", r.low)
        .integer("high", r.high)
        .integer("queries", r.queries)
        .number("mean_error", r.mean_error)
        .number("rms_error", r.rms_error)
        .number("bias", r.bias)
        .end_object();
  }
  // The array has to end before the object, as each end call closes whatever was opened last.
  json.end_array().end_object();
}

void add_sketch_record(JsonWriter& json, const SketchParams& p, const AccuracySummary* summary) {
  const SketchFamily& family = sketch_family(p.kind);
  json.begin_object(nullptr)
      .string("name", family.record_name(p))
      .string("kind", family.record_kind(p));
  // The value arrives as text in both cases. For a numeric field std::stoll must be able to parse
  // it, otherwise it throws.
  for (const SketchRecordField& field : family.record_fields(p)) {
    if (field.is_text) {
      json.string(field.key.c_str(), field.value);
    } else {
      json.integer(field.key.c_str(), std::stoll(field.value));
    }
  }
  json.number("standard_error", p.relative_standard_error());
  // Without a summary the "accuracy" member is absent, not null.
  if (summary != nullptr) add_accuracy_record(json, "accuracy", *summary);
  json.end_object();
}

namespace {

// The text of the string value after `"key": ` at or after `from` within
// [from, end), or false.
bool string_value(const std::string& text, std::size_t from, std::size_t end, const char* key,
                  std::string* value) {
  // The marker includes the one space that JsonWriter puts after the colon, so a record with other
  // spacing is not matched. The search may run past `end`, which is why the position is checked
  // afterwards.
  const std::string marker = std::string("\"") + key + "\": \"";
  const std::size_t at = text.find(marker, from);
  if (at == std::string::npos || at >= end) return false;
  const std::size_t begin = at + marker.size();
  const std::size_t close = text.find('"', begin);
  if (close == std::string::npos || close > end) return false;
  *value = text.substr(begin, close - begin);
  return true;
}

}  // namespace

// On failure `message` says why. `files` is cleared only once the array has been found, so earlier
// failures leave it untouched, while a damaged entry leaves the entries read before it.
bool read_recorded_files(const std::string& path, std::vector<RecordedFile>* files,
                         std::string* message) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *message = path + ": cannot read it";
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  // The writer puts the array's members one object per element, each with
  // name, bytes and sha256 (names of the directory hold no quote).
  const std::size_t start = text.find("\"files\": [");
  if (start == std::string::npos) {
    *message = path + ": lists no files";
    return false;
  }
  const std::size_t end = text.find(']', start);
  if (end == std::string::npos) {
    *message = path + ": the files array does not end";
    return false;
  }
  files->clear();
  std::size_t at = start;
  for (;;) {
    // A brace beyond the end of the array belongs to a later member of the record. An empty array
    // stops here at once and counts as success.
    const std::size_t open = text.find('{', at);
    if (open == std::string::npos || open > end) break;
    const std::size_t close = text.find('}', open);
    if (close == std::string::npos || close > end) break;
    RecordedFile file;
    // A missing size gives npos, which is greater than any `close`, so the test below rejects it
    // along with a size found in a later entry.
    const std::size_t bytes_at = text.find("\"bytes\": ", open);
    if (!string_value(text, open, close, "name", &file.name) ||
        !string_value(text, open, close, "sha256", &file.sha256) || bytes_at > close) {
      *message = path + ": a damaged entry in the files array";
      return false;
    }
    // 9 is the length of the marker "bytes": with its quotes, colon and space; atoll then stops at
    // the first character that is not a digit.
    file.bytes = std::atoll(text.c_str() + bytes_at + 9);
    files->push_back(file);
    at = close + 1;
  }
  return true;
}

// Names are padded to 12 characters and seconds to 8 with two decimals, so the columns line up
// with the total. The seed is shown only for stages that draw, and a blank line ends the table.
std::string format_stage_timings(const std::vector<StageTiming>& timings) {
  std::string text;
  double total = 0.0;
  char line[128];
  for (const StageTiming& t : timings) {
    std::snprintf(line, sizeof line, "  %-12s %8.2f s", t.name.c_str(), t.seconds);
    text += line;
    if (t.draws) text += "   (seed " + std::to_string(t.seed) + ")";
    text += "\n";
    total += t.seconds;
  }
  std::snprintf(line, sizeof line, "  %-12s %8.2f s\n\n", "total", total);
  return text + line;
}

// Adds two members to the open object: the "stages" array and, beside it, "seconds" with the sum
// over the stages. Stages of 1.5 and 2.0 seconds give 3.5.
void add_stage_records(JsonWriter& json, const std::vector<StageTiming>& timings) {
  json.begin_array("stages");
  double total = 0.0;
  for (const StageTiming& t : timings) {
    json.begin_object(nullptr).string("name", t.name).number("seconds", t.seconds);
    if (t.draws) json.integer("seed", t.seed);
    json.end_object();
    total += t.seconds;
  }
  json.end_array();
  json.number("seconds", total);
}

}  // namespace stsketch

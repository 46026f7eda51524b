/*
 * Feeds one input to one of three readers, for positions, id maps or universe mappings; the first
 * byte picks the reader and the rest becomes the file. A refused file must give a message that
 * begins with its path. Accepted positions are checked record by record, while an accepted map or
 * mapping is written out, read again and compared with the first result. One scratch directory
 * serves the whole process and is emptied before each use.
 */
#include <cmath>
#include <string>

#include "formats/id_map.h"
#include "formats/position_csv.h"
#include "formats/universe_mapping.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/harness_fault.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

constexpr const char* kHarness = "fuzz_real_data";

void check_named(const std::string& message, const std::string& path) {
  // rfind() with position 0 tries the start of the message and nowhere else, so this is a prefix
  // test.
  if (message.rfind(path + ":", 0) != 0) {
    harness_fault(kHarness, "a rejection that does not name the file: " + message);
  }
}

void positions(const std::string& path, TimeForm form) {
  PositionColumns columns;
  columns.weight = "w";
  PositionCsvReader reader(path, columns, form);
  long last_line = 0;
  for (;;) {
    PositionRecord record;
    const PositionCsvReader::Status status = reader.next(&record);
    if (status == PositionCsvReader::Status::kEnd) return;
    if (status == PositionCsvReader::Status::kMalformed) return check_named(reader.message(), path);
    // A negative time is a fault for the integer form alone; the instant form may yield times
    // below zero.
    if (!std::isfinite(record.x) || !std::isfinite(record.y) || record.weight < 0 ||
        record.object.empty() || (form == TimeForm::kInteger && record.time < 0)) {
      harness_fault(kHarness, "a record that the format does not allow");
    }
    if (reader.line_number() <= last_line) harness_fault(kHarness, "lines do not advance");
    last_line = reader.line_number();
  }
}

void id_map(const ScratchDir& dir, const std::string& path) {
  IdMap map;
  std::string message;
  if (!read_id_map(path, &map, &message)) return check_named(message, path);
  const std::string again = dir.path("again.tsv");
  if (!write_id_map(again, map)) harness_fault(kHarness, "cannot write the id map back");
  IdMap back;
  if (!read_id_map(again, &back, &message)) harness_fault(kHarness, "written map unreadable");
  // The maps are compared through their formatted text, so a difference that the format does not
  // show goes unnoticed here.
  if (format_id_map(back) != format_id_map(map)) harness_fault(kHarness, "id map round trip");
}

void universe_mapping(const ScratchDir& dir, const std::string& path) {
  UniverseMapping mapping;
  std::string message;
  if (!read_universe_mapping(path, &mapping, &message)) return check_named(message, path);
  const std::string again = dir.path("again.norm");
  if (!write_universe_mapping(again, mapping)) harness_fault(kHarness, "cannot write it back");
  UniverseMapping back;
  // The doubles are compared exactly, without a tolerance, so the writer must print enough digits
  // to restore the same values.
  if (!read_universe_mapping(again, &back, &message) || back.minimum != mapping.minimum ||
      back.extent != mapping.extent || back.side != mapping.side) {
    harness_fault(kHarness, "the mapping does not read back to the same doubles");
  }
}

}  // namespace

int fuzz_real_data(const std::uint8_t* data, std::size_t size) {
  static const ScratchDir dir("real-data");
  // The selector takes one byte. An input of that byte alone is still used, and gives the reader
  // an empty file.
  if (size < 1) return 0;
  dir.clear();
  const std::string path = dir.path("input");
  dir.write("input", data + 1, size - 1);
  // The two low bits choose the reader: a first byte of 6 gives 6 & 3 = 2, the id map, and 7 gives
  // 3, the universe mapping.
  switch (data[0] & 3) {
    case 0:
      positions(path, TimeForm::kInteger);
      break;
    case 1:
      positions(path, TimeForm::kInstant);
      break;
    case 2:
      id_map(dir, path);
      break;
    default:
      universe_mapping(dir, path);
      break;
  }
  return 0;
}

}  // namespace stsketch

#pragma once

// The id maps written beside region files and position streams: which
// source record each id of the file stands for.
//
//   "<regions>.ids.tsv"     region id -> source feature (import-regions),
//                           or -> id in the sampled file (sample)
//   "<stream>.objects.tsv"  object id -> object id of the positions file (locate)
//
// Text, fields separated by one tab, lines by '\n':
//
//   line        | fields                         | form
//   ------------+--------------------------------+------------------------------
//   1 (header)  | kind, "source", "name"         | kind "region" or "object"
//   2 ..        | id, source id, name            | decimal ids 0, 1, 2, ... in
//               |                                | order; source and name as
//               |                                | text, name possibly empty
//
// In the texts a backslash, tab, line feed and carriage return are written
// as "\\", "\t", "\n" and "\r"; every other byte stands for itself.

#include <string>
#include <vector>

namespace stsketch {

struct IdMapEntry {
  std::string source;  // the id in the source (a feature id, a field value, an older id)
  std::string name;    // a name from the source; empty when it has none
};

// Entry k describes id k.
struct IdMap {
  std::string kind = "region";  // "region" or "object"
  std::vector<IdMapEntry> entries;
};

inline std::string region_ids_path(const std::string& regions) { return regions + ".ids.tsv"; }
inline std::string stream_objects_path(const std::string& stream) {
  return stream + ".objects.tsv";
}

// The file's bytes for `map`.
std::string format_id_map(const IdMap& map);

// Writes `map` to `path` atomically. False when it cannot be written.
bool write_id_map(const std::string& path, const IdMap& map);

// Reads the id map at `path`. On failure returns false with *message set to
// one line "path:line: reason" (or "path: reason").
bool read_id_map(const std::string& path, IdMap* map, std::string* message);

}  // namespace stsketch

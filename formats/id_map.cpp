/*
 * Turns an id map into tab-separated text and back. Escaping keeps tabs and line breaks out of the
 * texts, so a reader can split lines and fields before it unescapes anything. An id is not stored
 * in memory: it is the entry's position, written out by the formatter and checked against the
 * position by the reader.
 */
#include "formats/id_map.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/atomic_output.h"
#include "base/line_reader.h"
#include "base/text_scan.h"

namespace stsketch {

namespace {

// The backslash is escaped as well, which keeps the form unambiguous: a backslash followed by the
// letter t becomes two backslashes and t, while a tab becomes one backslash and t.
void append_escaped(std::string* out, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        *out += c;
    }
  }
}

// Undoes append_escaped; false on a backslash before anything else.
bool unescape(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    // A backslash at the very end has nothing to escape and is refused.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        *out += '\\';
        break;
      case 't':
        *out += '\t';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

// The kind goes into the header unchecked; read_id_map accepts only "region" and "object".
std::string format_id_map(const IdMap& map) {
  std::string text = map.kind + "\tsource\tname\n";
  for (std::size_t id = 0; id < map.entries.size(); ++id) {
    text += std::to_string(id);
    text += '\t';
    append_escaped(&text, map.entries[id].source);
    text += '\t';
    append_escaped(&text, map.entries[id].name);
    text += '\n';
  }
  return text;
}

bool write_id_map(const std::string& path, const IdMap& map) {
  return write_file_atomically(path, format_id_map(map));
}

// The map is cleared first, so nothing of its old content survives. After a failure it may hold
// the entries read before the bad line, and callers must go by the return value.
bool read_id_map(const std::string& path, IdMap* map, std::string* message) {
  *map = {};
  LineReader lines(path);
  if (!lines.is_open()) {
    *message = path + ": cannot open the id map: " + std::strerror(errno);
    return false;
  }
  const auto fail = [&](const std::string& reason) {
    *message = path + ":" + std::to_string(lines.line_number()) + ": " + reason;
    return false;
  };
  const char* begin;
  const char* end;
  const bool has_header = lines.next_line(&begin, &end);
  const std::string_view header(begin, has_header ? end - begin : 0);
  if (header == "region\tsource\tname") {
    map->kind = "region";
  } else if (header == "object\tsource\tname") {
    map->kind = "object";
  } else {
    return fail("expected the header \"region<TAB>source<TAB>name\" or \"object<TAB>...\"");
  }
  std::vector<std::string_view> fields;
  while (lines.next_line(&begin, &end)) {
    text_scan::split_at(begin, end, '\t', &fields);
    if (fields.size() != 3) return fail("expected three tab-separated fields");
    // The whole field must be a number equal to the count of entries so far. After ids 0 and 1
    // only 2 passes, so a gap, a repeat or a changed order stops the reading, and entry k is
    // certain to describe id k.
    long id = -1;
    const auto parsed = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), id);
    if (parsed.ec != std::errc() || parsed.ptr != fields[0].data() + fields[0].size() ||
        id != static_cast<long>(map->entries.size())) {
      return fail("expected id " + std::to_string(map->entries.size()));
    }
    IdMapEntry entry;
    if (!unescape(fields[1], &entry.source) || !unescape(fields[2], &entry.name)) {
      return fail("a backslash that starts no escape (\\\\, \\t, \\n, \\r)");
    }
    map->entries.push_back(std::move(entry));
  }
  // The loop ends in the same way at the end of the file and on a read error; without this test a
  // truncated read would pass as a shorter map.
  if (lines.failed()) return fail("read error");
  return true;
}

}  // namespace stsketch

/*
 * Builds, stores and loads a mapping that has a minimum, an extent and a side for each dimension,
 * held in three vectors that grow in step. The file is a header, one tab-separated line per
 * dimension in rising order from 0, and a crs line at the end if there is one. The reader clears
 * the caller's mapping first and fills it line by line, so after a failure it may hold the
 * dimensions read so far.
 */
#include "formats/universe_mapping.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "base/atomic_output.h"
#include "base/line_reader.h"
#include "base/text_scan.h"

namespace stsketch {

namespace {

constexpr std::string_view kHeader = "dim\tminimum\textent\tside";

// Without a precision, to_chars writes the shortest text that from_chars turns back into the same
// double, so storing a mapping loses nothing. Such a text fits well within 64 characters.
void append_double(std::string* out, double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out->append(text, result.ptr);
}

// from_chars also accepts "inf" and "nan", which is why the reader tests for finite values itself.
bool parse_double(std::string_view text, double* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
}

}  // namespace

// `maximum` needs at least as many entries as `minimum`, whose size drives the loop.
UniverseMapping UniverseMapping::stretch(const std::vector<double>& minimum,
                                         const std::vector<double>& maximum, double side) {
  UniverseMapping mapping;
  mapping.minimum = minimum;
  for (std::size_t i = 0; i < minimum.size(); ++i) {
    mapping.extent.push_back(maximum[i] - minimum[i]);
    mapping.side.push_back(side);
  }
  return mapping;
}

UniverseMapping UniverseMapping::keep_aspect(const std::vector<double>& minimum,
                                             const std::vector<double>& maximum, double side) {
  UniverseMapping mapping = stretch(minimum, maximum, side);
  // All axes get the largest extent: bounds of 0 to 10 and 0 to 4 give extents 10 and 4, and both
  // become 10. The minimums stay as they are.
  double largest = 0.0;
  for (const double extent : mapping.extent) largest = std::max(largest, extent);
  for (double& extent : mapping.extent) extent = largest;
  return mapping;
}

bool write_universe_mapping(const std::string& path, const UniverseMapping& mapping) {
  std::string text(kHeader);
  text += '\n';
  for (int i = 0; i < mapping.dims(); ++i) {
    text += std::to_string(i);
    for (const double value : {mapping.minimum[i], mapping.extent[i], mapping.side[i]}) {
      text += '\t';
      append_double(&text, value);
    }
    text += '\n';
  }
  // An empty crs is left out, because the reader refuses a crs line without a value.
  if (!mapping.crs.empty()) text += "crs\t" + mapping.crs + "\n";
  return write_file_atomically(path, text);
}

bool read_universe_mapping(const std::string& path, UniverseMapping* mapping,
                           std::string* message) {
  *mapping = {};
  // A pipe or a device would block the open or never end.
  struct stat status;
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    *message = path + ": the universe mapping is not a regular file";
    return false;
  }
  LineReader lines(path);
  if (!lines.is_open()) {
    *message = path +
               ": cannot open the universe mapping (written beside the regions by "
               "normalise and import-regions)";
    return false;
  }
  const auto fail = [&](const std::string& reason) {
    *message = path + ":" + std::to_string(lines.line_number()) + ": " + reason;
    return false;
  };
  const char* begin;
  const char* end;
  if (!lines.next_line(&begin, &end) || std::string_view(begin, end - begin) != kHeader) {
    return fail("expected the header \"dim<TAB>minimum<TAB>extent<TAB>side\"");
  }
  std::vector<std::string_view> fields;
  bool crs_read = false;
  while (lines.next_line(&begin, &end)) {
    const std::string_view line(begin, end - begin);
    // Tested before anything else in the loop, so that even a valid dimension line is refused
    // after crs.
    if (crs_read) return fail("nothing may follow the crs line");
    // Handled ahead of the split, as this line has two fields and would fail the count of four.
    if (line.substr(0, 4) == "crs\t") {
      if (mapping->dims() == 0) return fail("the crs line comes after the dimensions");
      mapping->crs = std::string(line.substr(4));
      if (mapping->crs.empty() || mapping->crs.find('\t') != std::string::npos) {
        return fail("expected a coordinate reference system after \"crs\"");
      }
      crs_read = true;
      continue;
    }
    text_scan::split_at(begin, end, '\t', &fields);
    if (fields.size() != 4) return fail("expected four tab-separated fields");
    int dim = -1;
    const auto parsed = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), dim);
    if (parsed.ec != std::errc() || parsed.ptr != fields[0].data() + fields[0].size() ||
        dim != mapping->dims()) {
      return fail("expected dimension " + std::to_string(mapping->dims()));
    }
    double values[3];
    for (int k = 0; k < 3; ++k) {
      // Field 0 is the index, so value k comes from fields[k + 1]. The message counts from 1,
      // which makes the minimum field 2.
      if (!parse_double(fields[k + 1], &values[k]) || !std::isfinite(values[k])) {
        return fail("field " + std::to_string(k + 2) + " is not a finite number");
      }
    }
    if (!(values[1] > 0.0) || !(values[2] > 0.0)) {
      return fail("the extent and the side must be positive");
    }
    // Nothing is appended until the whole line has passed, which keeps the three vectors equally
    // long.
    mapping->minimum.push_back(values[0]);
    mapping->extent.push_back(values[1]);
    mapping->side.push_back(values[2]);
  }
  // next_line returns false at the end and on a read error alike; without this test a file cut
  // short by an error would pass as complete.
  if (lines.failed()) return fail("read error");
  if (mapping->dims() == 0) return fail("no dimension");
  return true;
}

}  // namespace stsketch

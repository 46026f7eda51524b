/*
 * Rescales a text file of rectangles or points to a fixed universe in two passes over the source.
 * The first pass checks that bounds are ordered and collects each dimension's extremes; the second
 * maps every record with the scale made from them and writes it under a new id. LayoutReader turns
 * each source layout into the same (low, high) pairs, so neither pass depends on the layout. The
 * output is committed only after the last record, and the mapping file follows it. Failures leave
 * through stop or bail_out, which do not return.
 */
#include "datagen/normalise_dataset.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "base/line_reader.h"
#include "base/report.h"
#include "base/text_scan.h"
#include "base/text_sink.h"
#include "formats/region_file.h"
#include "formats/universe_mapping.h"

namespace stsketch {

namespace {

// Progress lines are printed for records 0, 5000, 10000, ... of each pass.
constexpr int kProgressStep = 5000;

bool has_id(int layout) { return layout == 1 || layout == 4; }

bool corner_layout(int layout) { return layout == 1 || layout == 5; }

// The number of coordinates after the id on a line of the layout.
int coordinates_per_line(int layout, int dims) { return layout == 3 ? dims : 2 * dims; }

// Reads the records of one source layout line by line, converting each into
// per-dimension (low, high) pairs, x first.
class LayoutReader {
 public:
  // kMalformed also stands for a read error, so callers have one failure path, with the reason in
  // message().
  enum class Status { kRecord, kEnd, kMalformed };

  // The size of values_ fixes how many numbers next() demands: for three dimensions, layout 3
  // takes 3 and layout 2 takes 6.
  LayoutReader(const std::string& path, int dims, int layout)
      : lines_(path),
        path_(path),
        dims_(dims),
        layout_(layout),
        values_(coordinates_per_line(layout, dims)) {}

  bool is_open() const { return lines_.is_open(); }

  // Reads the next record into bounds (2 * dims values).
  Status next(float* bounds) {
    using namespace text_scan;
    const char* begin;
    const char* end;
    // Blank lines are passed over here, so they never reach the callers' record counters and leave
    // no gap in the new ids.
    do {
      if (!lines_.next_line(&begin, &end)) {
        return lines_.failed() ? fail("read error") : Status::kEnd;
      }
      begin = skip_blanks(begin, end);
    } while (begin == end);

    const char* p = begin;
    // The id is dropped but must be parsed, or it would be taken for the first coordinate.
    if (has_id(layout_)) {
      int ignored_id;
      p = parse_int(p, end, &ignored_id);
      if (p == nullptr) return fail("the id is not an integer");
    }
    const int count = static_cast<int>(values_.size());
    for (int i = 0; i < count; ++i) {
      p = skip_blanks(p, end);
      // Tested before parsing to tell a short line from a bad number: "1 2 3" in layout 2 with two
      // dimensions stops at i = 3 with "expected 4 coordinates, got 3".
      if (p == end) {
        return fail("expected " + std::to_string(count) + " coordinates, got " + std::to_string(i));
      }
      p = parse_float(p, end, &values_[i]);
      if (p == nullptr) return fail("coordinate " + std::to_string(i + 1) + " is not a number");
    }
    // Rejects leftover text, which catches a wrongly chosen layout: a line with an id and four
    // coordinates read as layout 2 has a fifth value.
    if (skip_blanks(p, end) != end) {
      return fail("more than " + std::to_string(count) + " coordinates on the line");
    }
    place(bounds);
    return Status::kRecord;
  }

  // "path:line: reason" for the last malformed line.
  const std::string& message() const { return message_; }

 private:
  Status fail(const std::string& reason) {
    message_ = path_ + ":" + std::to_string(lines_.line_number()) + ": " + reason;
    return Status::kMalformed;
  }

  // Moves the values read into the record's (low, high) pairs.
  void place(float* bounds) const {
    // A point becomes a box of zero size, with both bounds equal.
    if (layout_ == 3) {
      for (int i = 0; i < dims_; ++i) bounds[2 * i] = bounds[2 * i + 1] = values_[i];
    } else if (corner_layout(layout_)) {
      // The k-th pair read fills record positions k and k + dims: for two
      // dimensions, "x-low y-low x-high y-high" becomes x-low, x-high, y-low, y-high.
      for (int k = 0; k < dims_; ++k) {
        // Values 1 2 3 4 become 1 3 2 4: k = 0 fills positions 0 and 2, k = 1 fills 1 and 3. This
        // interleaving is right only for two dimensions, which normalise_dataset enforces.
        bounds[k] = values_[2 * k];
        bounds[k + dims_] = values_[2 * k + 1];
      }
    } else {
      for (int i = 0; i < 2 * dims_; ++i) bounds[i] = values_[i];
    }
  }

  LineReader lines_;
  std::string path_;
  int dims_;
  int layout_;
  std::vector<float> values_;
  std::string message_;
};

// Ends the run with `message` on standard output after closing `writer`, so
// that the lines written so far reach the file.
[[noreturn]] void stop(RegionFileWriter* writer, const std::string& message) {
  writer->close();
  bail_out(message.c_str());
}

}  // namespace

void normalise_dataset(const NormaliseDatasetParams& p) {
  const std::string& source = p.in;
  const std::string& target = p.out;
  const int dimensions = p.dims;
  const double side = p.side;
  const int layout = p.layout;
  if (layout < 1 || layout > 5) {
    const std::string message =
        "normalise_dataset: layout " + std::to_string(layout) + " is not one of 1 to 5\n";
    bail_out(message.c_str());
  }
  // Must precede the readers and vectors below, whose sizes are computed from the dimension count.
  if (dimensions < 1 || (corner_layout(layout) && dimensions != 2)) {
    const std::string message = "normalise_dataset: layout " + std::to_string(layout) +
                                " cannot hold " + std::to_string(dimensions) + " dimensions\n";
    bail_out(message.c_str());
  }

  LayoutReader first_pass(source, dimensions, layout);
  AtomicOutput output(target, {source});
  // An output that did not open yields an empty path here; the failure is reported further down,
  // after the source check, so a missing source is named first.
  RegionFileWriter writer(output.is_open() ? output.path() : std::string(),
                          RegionSpacing::kLeadingBlank);
  // Starting values beyond ordinary data, so the first record replaces both.
  std::vector<double> minimum(dimensions, 1e20);
  std::vector<double> maximum(dimensions, -1e20);
  std::vector<float> bounds(2 * static_cast<std::size_t>(dimensions));

  sayf("file %s\n", source.c_str());
  if (!first_pass.is_open()) stop(&writer, "file not exists!\n");
  require_open(output, "could not create the target file name\n");
  if (!writer.is_open()) bail_out("could not create the target file name\n");

  int k = 0;
  for (;;) {
    const LayoutReader::Status status = first_pass.next(bounds.data());
    if (status == LayoutReader::Status::kEnd) break;
    if (status == LayoutReader::Status::kMalformed) stop(&writer, first_pass.message() + "\n");
    for (int i = 0; i < dimensions; ++i) {
      const float low = bounds[2 * i];
      const float high = bounds[2 * i + 1];
      // Written as a negation so that a NaN bound, for which every comparison is false, stops the
      // run too. Equal bounds pass, as layout 3 needs.
      if (!(low <= high)) stop(&writer, "data inconsistency captured\n");
      if (low < minimum[i]) minimum[i] = low;
      if (high > maximum[i]) maximum[i] = high;
    }
    if (k % kProgressStep == 0) sayf("read %d records\n", k);
    ++k;
  }

  // Needs the extremes of the whole source, hence the separate first pass. With data from -10 to
  // 50 and side 10000, -10 maps to 0 and 50 to 10000.
  const UniverseMapping mapping = UniverseMapping::stretch(minimum, maximum, side);
  for (int i = 0; i < dimensions; ++i) {
    sayf("on dim %d: min=%.3f, max=%.3f\n", i + 1, minimum[i], maximum[i]);
  }
  sayf("read %d records\n", k);

  // The first reader is used up, so the source is opened again by path; it must be a file that can
  // be read twice with the same content.
  LayoutReader second_pass(source, dimensions, layout);
  if (!second_pass.is_open()) stop(&writer, "file not exists!\n");
  for (int n = 0;; ++n) {
    const LayoutReader::Status status = second_pass.next(bounds.data());
    if (status == LayoutReader::Status::kEnd) break;
    if (status == LayoutReader::Status::kMalformed) stop(&writer, second_pass.message() + "\n");
    for (int i = 0; i < dimensions; ++i) {
      // References into bounds: the mapped values overwrite the source values, and the writer
      // below takes them from there.
      float& low = bounds[2 * i];
      float& high = bounds[2 * i + 1];
      low = mapping.map(i, low);
      high = mapping.map(i, high);
      if (!(low >= 0 && high <= side)) {
        char message[160];
        std::snprintf(message, sizeof message, "exceeding the universe %.3f, %.3f\n", low, high);
        stop(&writer, message);
      }
    }
    if (n % kProgressStep == 0) sayf("finish %d records\n", n);
    // The id is the record's position in the source, counted from 0, whatever id the line carried.
    writer.write(n, bounds.data(), dimensions);
  }
  // Closing comes before the commit so that a failed write is noticed while the target can still
  // be withheld.
  if (!writer.close()) bail_out("could not write the target file\n");
  commit_or_bail_out(output, "could not write the target file\n");
  if (!write_universe_mapping(universe_mapping_path(target), mapping)) {
    bail_out(("could not write " + universe_mapping_path(target) + "\n").c_str());
  }
}

}  // namespace stsketch

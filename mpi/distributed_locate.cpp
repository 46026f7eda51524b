#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/coding.h"
#include "mpi/distributed_stages.h"
#include "mpi/part_file.h"
#include "stream/locate_positions.h"

namespace stsketch {

namespace {

// The most bytes one MPI message carries (its counts are int).
constexpr std::size_t kMaxMessage = std::size_t{1} << 30;

// Sends `bytes` to rank `to`: their count, then pieces of at most kMaxMessage.
void send_bytes(const RankGroup& group, int to, const std::vector<char>& bytes) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  MPI_Send(&size, 1, MPI_INT64_T, to, 0, group.comm());
  for (std::size_t done = 0; done < bytes.size(); done += kMaxMessage) {
    const int piece = static_cast<int>(std::min(kMaxMessage, bytes.size() - done));
    MPI_Send(bytes.data() + done, piece, MPI_CHAR, to, 0, group.comm());
  }
}

// Receives what send_bytes sent from rank `from`.
std::vector<char> receive_bytes(const RankGroup& group, int from) {
  std::int64_t size = 0;
  MPI_Recv(&size, 1, MPI_INT64_T, from, 0, group.comm(), MPI_STATUS_IGNORE);
  std::vector<char> bytes(static_cast<std::size_t>(size));
  for (std::size_t done = 0; done < bytes.size(); done += kMaxMessage) {
    const int piece = static_cast<int>(std::min(kMaxMessage, bytes.size() - done));
    MPI_Recv(bytes.data() + done, piece, MPI_CHAR, from, 0, group.comm(), MPI_STATUS_IGNORE);
  }
  return bytes;
}

// The object ids of a rank's part, numbered 0, 1, ... in order of first
// appearance within the part.
struct PartObjects {
  std::unordered_map<std::string, int> number;
  std::vector<const std::string*> order;  // the keys of `number`, by number

  void add(const std::string& id) {
    const auto [at, added] = number.try_emplace(id, static_cast<int>(order.size()));
    if (added) order.push_back(&at->first);
  }
};

// The ids of `part` as rank 0 receives them: per id a fixed32 length and its bytes.
std::vector<char> encode_ids(const PartObjects& part) {
  std::vector<char> bytes;
  for (const std::string* id : part.order) {
    const std::size_t at = bytes.size();
    bytes.resize(at + 4 + id->size());
    coding::encode_fixed32(bytes.data() + at, static_cast<std::uint32_t>(id->size()));
    std::memcpy(bytes.data() + at + 4, id->data(), id->size());
  }
  return bytes;
}

// Numbers the object ids of the whole file as one pass over it does: 0, 1,
// ... in order of first appearance, which is the order of the parts' lists
// taken in rank order, each id numbered where it first occurs. Sets *global
// to this rank's numbers (by its part's number) and, at rank 0, *objects to
// every id in order. Rank 0 takes the ranks' lists one after the other.
void number_objects(const RankGroup& group, const PartObjects& part, std::vector<int>* global,
                    IdMap* objects) {
  if (!group.root()) {
    send_bytes(group, 0, encode_ids(part));
    const std::vector<char> bytes = receive_bytes(group, 0);
    global->resize(bytes.size() / sizeof(int));
    std::memcpy(global->data(), bytes.data(), global->size() * sizeof(int));
    return;
  }
  std::unordered_map<std::string, int> numbers;
  auto number = [&](std::string_view id) {
    const auto [at, added] =
        numbers.emplace(std::string(id), static_cast<int>(objects->entries.size()));
    if (added) objects->entries.push_back({at->first, ""});
    return at->second;
  };
  for (const std::string* id : part.order) global->push_back(number(*id));
  for (int k = 1; k < group.size(); ++k) {
    const std::vector<char> ids = receive_bytes(group, k);
    std::vector<int> theirs;
    for (std::size_t at = 0; at + 4 <= ids.size();) {
      const std::uint32_t length = coding::decode_fixed32(ids.data() + at);
      theirs.push_back(number(std::string_view(ids.data() + at + 4, length)));
      at += 4 + length;
    }
    std::vector<char> bytes(theirs.size() * sizeof(int));
    std::memcpy(bytes.data(), theirs.data(), bytes.size());
    send_bytes(group, k, bytes);
  }
}

}  // namespace

LocateSummary distributed_locate(RankGroup& group, const LocateParams& p) {
  const std::string& region_path = p.regions;
  const std::string& tree_path = p.tree;
  const std::string& positions_path = p.positions;
  const std::string& stream_path = p.out;
  const LocateOptions& options = p.options;
  const std::string stage = "locate: ";
  const std::string cannot_open = stage + "cannot open the positions file " + positions_path;
  LocateRegions regions;
  std::string message;
  const bool regions_read =
      read_locate_regions(region_path, tree_path, options, &regions, &message);
  group.check(regions_read, stage + message);

  // Every rank reads the header; the lines after it are cut into parts.
  const std::int64_t size = file_size(positions_path);
  group.check(size >= 0, cannot_open);
  PositionCsvReader header(positions_path, options.columns, options.time_form());
  group.check(header.is_open(), cannot_open);
  const bool header_read = header.read_header();
  group.check(header_read, stage + header.message());
  const long header_line = header.line_number();
  ByteRange part;
  const bool cut = line_aligned_part(group, positions_path, header.offset(), size, nullptr, &part);
  group.check(cut, stage + positions_path + ": read error");

  // The check: every line of the part, the span of its times, its object ids.
  PositionSpan span;
  PartObjects objects;
  long lines_before = header_line;
  {
    PositionCsvReader reader(header, part.begin, part.end - part.begin, header_line);
    bool malformed = !reader.is_open();
    PositionRecord record;
    while (!malformed) {
      const PositionCsvReader::Status status = reader.next(&record);
      if (status == PositionCsvReader::Status::kEnd) break;
      malformed = status == PositionCsvReader::Status::kMalformed;
      if (malformed) break;
      span.add(record);
      objects.add(record.object);
    }
    // The lines of the lower parts are complete wherever the first fault lies.
    lines_before += static_cast<long>(group.sum_below(reader.line_number() - header_line));
    reader.set_lines_before(lines_before);
    group.check(!malformed, reader.is_open() ? stage + reader.message() : cannot_open);
  }
  const long long part_positions = span.positions;
  int integer_ids = span.integer_ids ? 1 : 0;
  span.positions = group.sum(span.positions);
  MPI_Allreduce(MPI_IN_PLACE, &span.earliest, 1, MPI_LONG_LONG, MPI_MIN, group.comm());
  MPI_Allreduce(MPI_IN_PLACE, &span.latest, 1, MPI_LONG_LONG, MPI_MAX, group.comm());
  MPI_Allreduce(MPI_IN_PLACE, &integer_ids, 1, MPI_INT, MPI_MIN, group.comm());
  span.integer_ids = integer_ids != 0;
  const std::string span_fault = bucket_span_fault(positions_path, span, options.bucket);
  group.check(span_fault.empty(), stage + span_fault);
  if (group.root()) print_checked(span.positions, positions_path);
  const bool renumber = options.renumber || !span.integer_ids;
  std::vector<int> global_objects;
  IdMap object_map;
  object_map.kind = "object";
  if (renumber) {
    number_objects(group, objects, &global_objects, &object_map);
  } else {
    objects = PartObjects();
  }

  const int threads = options.threads > 0 ? options.threads : group.shared_cores();
  PositionLocator locator(tree_path, regions, options.inside, threads);
  group.check(locator.ok(), stage + locator.message());
  locator.set_positions_path(positions_path);
  OutputFile out(group, stream_path, {region_path, tree_path, positions_path},
                 stage + "cannot create " + stream_path, stage);
  SpoolFile spool(group.rank());
  bool spooled = spool.is_open();
  const PositionLocator::LineSink write = [&](const char* data, std::size_t bytes) {
    spooled = spool.write(data, bytes) && spooled;
  };

  // The part's lines, spooled until the ranks know where their parts go.
  LocateSummary summary;
  summary.renumbered = renumber;
  std::string fault;
  {
    PositionCsvReader reader(header, part.begin, part.end - part.begin, lines_before);
    PositionRecord record;
    while (fault.empty()) {
      const PositionCsvReader::Status status = reader.next(&record);
      if (status == PositionCsvReader::Status::kMalformed) fault = reader.message();
      if (status != PositionCsvReader::Status::kRecord) break;
      int object;
      if (!renumber) {
        parse_object_index(record.object, &object);
      } else {
        const auto at = objects.number.find(record.object);
        if (at == objects.number.end()) break;  // the file changed: told below
        object = global_objects[static_cast<std::size_t>(at->second)];
      }
      const int timestamp = position_timestamp(record.time, span.earliest, options.bucket);
      summary.last_timestamp = std::max(summary.last_timestamp, timestamp);
      summary.objects = std::max(summary.objects, object + 1LL);
      locator.add(record, timestamp, object, reader.line_number());
      if (locator.full() && !locator.locate(write)) fault = locator.message();
    }
    if (fault.empty() && !reader.is_open())
      fault = "cannot open the positions file " + positions_path;
    if (fault.empty() && !locator.locate(write)) fault = locator.message();
    if (fault.empty() && locator.located() != part_positions) {
      fault = positions_path + " changed while it was read";
    }
    if (fault.empty() && !spooled) {
      fault = "cannot write " + stream_path + ": rank " + std::to_string(group.rank()) +
              " cannot keep its part in $TMPDIR (else /tmp)";
    }
  }
  group.check(fault.empty(), stage + fault);
  out.append(spool);  // a failed write fails finish()

  summary.positions = group.sum(locator.located());
  summary.outside = group.sum(locator.outside());
  MPI_Allreduce(MPI_IN_PLACE, &summary.last_timestamp, 1, MPI_INT, MPI_MAX, group.comm());
  MPI_Allreduce(MPI_IN_PLACE, &summary.objects, 1, MPI_LONG_LONG, MPI_MAX, group.comm());
  std::string outside;
  if (group.root()) outside = outside_fault(summary, options, regions, region_path);
  group.check(outside.empty(), stage + outside);
  bool stored = true;
  if (group.root()) {
    stored = store_object_ids(stream_path, renumber, object_map, &message) &&
             store_time_buckets(stream_path, options.bucket, span.earliest, summary.last_timestamp,
                                &message);
  }
  group.check(stored, stage + message);
  out.finish(stage + "cannot write " + stream_path);
  if (group.root()) print_located(summary, options.inside, stream_path);
  return summary;
}

}  // namespace stsketch

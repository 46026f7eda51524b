#include "mpi/distributed_stages.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/atomic_output.h"
#include "base/coding.h"
#include "base/line_reader.h"
#include "base/mapped_file.h"
#include "base/owned_descriptor.h"
#include "base/random_source.h"
#include "base/text_scan.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "mpi/part_file.h"
#include "report/accuracy_report.h"
#include "report/small_count_report.h"
#include "signature/index_file.h"
#include "signature/query_union.h"
#include "signature/region_table.h"
#include "signature/signature_computation.h"
#include "signature/signature_file.h"
#include "signature/signature_meta.h"
#include "signature/signature_set.h"
#include "signature/stream_checks.h"
#include "sketch/register_sketch.h"
#include "sketch/sketch_family.h"
#include "sketch/sketch_params.h"
#include "sort/external_sort.h"
#include "stream/moving_stream.h"
#include "workload/exact_scan.h"
#include "workload/query_file.h"
#include "workload/query_workload.h"

namespace stsketch {

namespace {

// The bytes of signature records a rank keeps before it spools them.
constexpr std::size_t kSpoolBuffer = std::size_t{1} << 22;

// The most elements one MPI reduction moves (its counts are int).
constexpr std::size_t kMaxReduce = std::size_t{1} << 28;

// [count * rank / ranks, count * (rank + 1) / ranks): a rank's share of count items.
std::int64_t share_begin(std::int64_t count, int rank, int ranks) {
  // One rank's end is computed exactly as the next rank's begin, so the shares cover all items
  // without gap or overlap. Ten items on 4 ranks give the bounds 0, 2, 5, 7, 10. The long double
  // product avoids overflowing 64 bits when count is large.
  return static_cast<std::int64_t>(static_cast<long double>(count) * rank / ranks);
}

// Collective: this rank's share of the cores it may run on, for its own
// threads. Ranks of one node that may run on the same cores share them:
// each core counts 1/n for each of the n ranks of the node whose CPU
// affinity holds it, and a rank takes the sum over its cores (at least 1).
// So ranks bound to a core each take one thread, and ranks that mpirun
// bound to the same socket (its default beyond two ranks) split the
// socket's cores instead of each starting a thread per core.
int shared_cores_of_this_rank(const RankGroup& group) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) CPU_SET(sched_getcpu(), &mine);
  MPI_Comm node;
  MPI_Comm_split_type(group.comm(), MPI_COMM_TYPE_SHARED, group.rank(), MPI_INFO_NULL, &node);
  int ranks = 1;
  MPI_Comm_size(node, &ranks);
  std::vector<cpu_set_t> sets(static_cast<std::size_t>(ranks));
  MPI_Allgather(&mine, sizeof mine, MPI_BYTE, sets.data(), sizeof mine, MPI_BYTE, node);
  MPI_Comm_free(&node);
  double share = 0.0;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (!CPU_ISSET(core, &mine)) continue;
    int holders = 0;
    for (const cpu_set_t& set : sets) holders += CPU_ISSET(core, &set) ? 1 : 0;
    share += 1.0 / std::max(1, holders);
  }
  return std::max(1, static_cast<int>(share + 1e-9));
}

bool blank(const char* begin, const char* end) { return text_scan::skip_blanks(begin, end) == end; }

// The union rule of the reduction under way (MPI's user operations take no
// context; the ranks reduce one payload kind at a time).
PayloadUnion reducing_rule = PayloadUnion::kOr;

void union_op(void* in, void* inout, int* count, MPI_Datatype*) {
  const int bytes = *count * union_unit(reducing_rule);
  unite_by_rule(reducing_rule, static_cast<unsigned char*>(inout),
                static_cast<const unsigned char*>(in), bytes);
}

// Unites every rank's memory payloads (query_union.h) into rank 0's by the
// kind's union rule (sketch/sketch_family.h): MPI's own OR and maximum where
// they are the rule, otherwise the rule itself on whole registers.
void unite_at_root(const RankGroup& group, SketchKind kind, std::vector<unsigned char>* bytes) {
  const PayloadUnion rule = sketch_family(kind).union_rule;
  const int unit = union_unit(rule);
  MPI_Datatype type = MPI_UNSIGNED_CHAR;
  MPI_Op op = MPI_BOR;
  const bool own = rule != PayloadUnion::kOr && rule != PayloadUnion::kMax;
  if (rule == PayloadUnion::kMax) op = MPI_MAX;
  if (own) {
    reducing_rule = rule;
    MPI_Op_create(&union_op, 1, &op);
    if (unit > 1) {
      MPI_Type_contiguous(unit, MPI_UNSIGNED_CHAR, &type);
      MPI_Type_commit(&type);
    }
  }
  for (std::size_t done = 0; done < bytes->size(); done += kMaxReduce) {
    const int count = static_cast<int>(std::min(kMaxReduce, bytes->size() - done) /
                                       static_cast<std::size_t>(unit));
    unsigned char* data = bytes->data() + done;
    if (group.root()) {
      MPI_Reduce(MPI_IN_PLACE, data, count, type, op, 0, group.comm());
    } else {
      MPI_Reduce(data, nullptr, count, type, op, 0, group.comm());
    }
  }
  if (own) {
    MPI_Op_free(&op);
    if (unit > 1) MPI_Type_free(&type);
  }
}

// The first fault a rank meets in its part: the 0-based line of the part and
// how to tell it once the line's number in the file is known.
struct PartFault {
  bool found = false;
  long line = 0;  // 0-based within the part
  enum class Kind { kMalformed, kUnsorted, kAirplane, kNegative, kRead } kind = Kind::kMalformed;
  int value = 0;  // the airplane id (kAirplane) or the timestamp (kNegative)

  // Keeps the fault set first and ignores later ones, so a caller may report a read error after
  // its loop without hiding an earlier line fault. To replace a fault, a caller has to clear found
  // beforehand.
  void set(Kind k, long at, int v = 0) {
    if (found) return;
    found = true;
    kind = k;
    line = at;
    value = v;
  }
};

// Checks every rank's fault; the message names the line in the whole file.
void check_part(RankGroup& group, const PartFault& fault, long lines_in_part,
                const std::string& path, int airplanes) {
  const std::int64_t before = group.sum_below(lines_in_part);
  std::string message;
  if (fault.found) {
    const long line = static_cast<long>(before) + fault.line + 1;
    switch (fault.kind) {
      case PartFault::Kind::kMalformed:
        message = malformed_stream_line_message(path, line);
        break;
      case PartFault::Kind::kUnsorted:
        message = "the file is not sorted";
        break;
      case PartFault::Kind::kAirplane:
        message = airplane_outside_message(path, line, fault.value, airplanes);
        break;
      case PartFault::Kind::kNegative:
        message = negative_timestamp_message(path, line, fault.value);
        break;
      case PartFault::Kind::kRead:
        message = path + ": read error";
        break;
    }
  }
  group.check(!fault.found, message);
}

// Orders by timestamp, then by region. Equal records do not come before each other, so a pair
// repeated across a part boundary is still in order.
bool comes_before(const StreamRecord& a, const StreamRecord& b) {
  return a.timestamp < b.timestamp || (a.timestamp == b.timestamp && a.region < b.region);
}

}  // namespace

void distributed_stream(RankGroup& group, const MovingStreamParams& p) {
  const std::string& region_path = p.regions;
  const std::string& tree_path = p.tree;
  const std::string& stream_path = p.out;
  const int airplanes = p.airplanes;
  RegionFileReader reader(region_path, 2, true);
  group.check(reader.is_open(), "could not open the spatial ds");
  OutputFile out(group, stream_path, {region_path, tree_path}, "could not create the output file");
  const std::int64_t count = std::max(0, airplanes);
  const auto first = static_cast<int>(share_begin(count, group.rank(), group.size()));
  const auto last = static_cast<int>(share_begin(count, group.rank() + 1, group.size()));
  const int lookup_threads = std::clamp(
      p.threads > 0 ? p.threads : shared_cores_of_this_rank(group), 1, std::max(1, last - first));
  {
    // The creation's draws: each rank learns where its airplanes' begin from
    // the rank before it, and the last rank tells every rank where they end.
    MovingStreamSimulation::CreationHandoff handoff;
    handoff.start = [&group] {
      std::uint32_t state = 0;
      MPI_Recv(&state, 1, MPI_UINT32_T, group.rank() - 1, 0, group.comm(), MPI_STATUS_IGNORE);
      return state;
    };
    handoff.end = [&group](std::uint32_t state) {
      if (group.rank() + 1 < group.size()) {
        MPI_Send(&state, 1, MPI_UINT32_T, group.rank() + 1, 0, group.comm());
      }
      MPI_Bcast(&state, 1, MPI_UINT32_T, group.size() - 1, group.comm());
      return state;
    };
    MovingStreamSimulation simulation(&reader, tree_path, p.expected, airplanes, p.min_speed,
                                      p.max_speed, lookup_threads, first, last, &handoff);
    // Per timestamp t one exchange, begun before t's lookups and awaited
    // after them, so that a rank waits only for a rank a whole timestamp
    // behind: each rank's airplanes that begin a new segment after t (known
    // before the lookups: their arrivals), which place its draws after those
    // of the ranks before it, and the bytes of its lines of t - 1, which
    // place them in the file (written one timestamp late, piece by piece as
    // the simulation made them, on a thread of their own while the rank
    // makes the next timestamp's lines: the ranks' writes to the one file
    // wait for each other in the kernel).
    const int ranks = group.size();
    // The writing thread makes no MPI call: it writes through a descriptor
    // of its own (declared before the thread, which ends first).
    OwnedDescriptor file(open(out.path().c_str(), O_WRONLY | O_CLOEXEC));
    group.check(file.get() >= 0, "could not create the output file");
    const int fd = file.get();
    std::vector<std::vector<char>> lines;
    std::vector<std::vector<char>> previous;  // the lines of t - 1
    std::vector<std::vector<char>> written;   // the lines being written
    std::vector<long long> told(2 * static_cast<std::size_t>(ranks));
    std::int64_t offset = 0;  // the bytes of the timestamps before t - 1
    bool wrote = true;        // every write so far succeeded
    std::future<bool> writing;
    const auto bytes_of = [](const std::vector<std::vector<char>>& pieces) {
      long long bytes = 0;
      for (const std::vector<char>& piece : pieces) bytes += static_cast<long long>(piece.size());
      return bytes;
    };
    const auto write = [fd, &written](std::int64_t at) {
      for (const std::vector<char>& piece : written) {
        for (std::size_t done = 0; done < piece.size();) {
          const ssize_t put = pwrite(fd, piece.data() + done, piece.size() - done,
                                     static_cast<off_t>(at + static_cast<std::int64_t>(done)));
          if (put < 0 && errno == EINTR) continue;
          if (put <= 0) return false;
          done += static_cast<std::size_t>(put);
        }
        at += static_cast<std::int64_t>(piece.size());
      }
      return true;
    };
    const auto finish_writing = [&] {
      if (writing.valid()) wrote = writing.get() && wrote;
    };
    // Hands the lines of t - 1 to the writing thread (once the one before
    // has ended), at their offset.
    const auto write_previous = [&] {
      std::int64_t at = offset;
      std::int64_t all = 0;
      for (int k = 0; k < ranks; ++k) {
        if (k < group.rank()) at += told[2 * k + 1];
        all += told[2 * k + 1];
      }
      offset += all;
      finish_writing();
      std::swap(written, previous);
      try {
        writing = std::async(std::launch::async, write, at);
      } catch (const std::system_error&) {
        wrote = write(at) && wrote;  // no thread to be had
      }
    };
    for (int t = 1; t <= p.timestamps; ++t) {
      std::printf("\ttimestamp %d...\n", t);
      long long mine[2] = {simulation.due(t), bytes_of(previous)};
      MPI_Request request;
      MPI_Iallgather(mine, 2, MPI_LONG_LONG, told.data(), 2, MPI_LONG_LONG, group.comm(), &request);
      simulation.lines(t, &lines);
      MPI_Wait(&request, MPI_STATUS_IGNORE);
      write_previous();
      long long before = 0;
      long long all = 0;
      for (int k = 0; k < ranks; ++k) {
        if (k < group.rank()) before += told[2 * k];
        all += told[2 * k];
      }
      const std::uint32_t start = random_state();
      constexpr int kDraws = MovingStreamSimulation::kDrawsPerSegment;
      skip_random(static_cast<std::uint64_t>(before) * kDraws);
      simulation.advance(t);
      seed_random(start);
      skip_random(static_cast<std::uint64_t>(all) * kDraws);
      std::swap(previous, lines);
    }
    long long mine[2] = {0, bytes_of(previous)};
    MPI_Allgather(mine, 2, MPI_LONG_LONG, told.data(), 2, MPI_LONG_LONG, group.comm());
    write_previous();
    finish_writing();
    wrote = file.close() == 0 && wrote;
    group.check(wrote, "could not create the output file");
  }
  out.finish("could not create the output file");
}

void distributed_signatures(RankGroup& group, const SignaturesParams& p) {
  const std::string& stream_path = p.stream;
  const std::string& signature_path = p.out;
  const SketchParams& params = p.sketch;
  const bool bulk = p.bulk;
  const std::int64_t size = file_size(stream_path);
  group.check(size >= 0, "could not open the input file");
  const int nbytes = params.payload_bytes();
  OutputFile out(group, signature_path, {stream_path}, "could not create the output file");
  std::fputs(sketch_family(params.kind).banner, stdout);

  const LineKey timestamp_key = [](const char* begin, const char* end, std::int64_t* key) {
    StreamRecord r;
    if (!parse_stream_line(begin, end, &r)) return false;
    *key = r.timestamp;
    return true;
  };
  ByteRange part;
  const bool cut = line_aligned_part(group, stream_path, size, timestamp_key, &part);
  group.check(cut, stream_path + ": read error");

  // The part's records go to a spool file through a bounded buffer: a part
  // of the signature file may be larger than a rank's memory.
  const std::size_t record_bytes = kSignatureRecordHeader + static_cast<std::size_t>(nbytes);
  SpoolFile spool(group.rank());
  group.check(spool.is_open(), "could not create the output file");
  std::vector<unsigned char> records;
  bool spooled = true;
  const auto flush = [&] {
    spooled = spool.write(reinterpret_cast<const char*>(records.data()), records.size()) && spooled;
    records.clear();
  };
  SignatureBuilder builder(
      params, bulk, [&](std::int32_t t, std::int32_t r, const unsigned char* packed) {
        records.resize(records.size() + record_bytes);
        encode_signature_record(t, r, packed, nbytes,
                                records.data() + records.size() - record_bytes);
        if (records.size() >= kSpoolBuffer) flush();
      });
  LineReader lines(stream_path, part.begin, part.end - part.begin);
  PartFault fault;
  // The part's first and last records and the line of the first, for the
  // order across parts.
  struct Ends {
    int has = 0;
    StreamRecord first{};
    StreamRecord last{};
  } ends;
  long first_line = 0;
  const char* begin;
  const char* end;
  while (!fault.found && lines.next_line(&begin, &end)) {
    if (blank(begin, end)) continue;
    StreamRecord line;
    if (!parse_stream_line(begin, end, &line)) {
      fault.set(PartFault::Kind::kMalformed, lines.line_number() - 1);
      break;
    }
    if (line.timestamp < 0) {
      fault.set(PartFault::Kind::kNegative, lines.line_number() - 1, line.timestamp);
      break;
    }
    if (line.timestamp > builder.timestamp()) std::printf("timestamp %d...\n", line.timestamp);
    if (!builder.add(line)) {
      fault.set(PartFault::Kind::kUnsorted, lines.line_number() - 1);
      break;
    }
    if (!ends.has) {
      ends.has = 1;
      ends.first = line;
      first_line = lines.line_number() - 1;
    }
    ends.last = line;
  }
  if (!lines.is_open() || lines.failed()) fault.set(PartFault::Kind::kRead, 0);
  if (!fault.found) builder.finish();

  std::vector<Ends> all(static_cast<std::size_t>(group.size()));
  MPI_Allgather(&ends, sizeof ends, MPI_BYTE, all.data(), sizeof ends, MPI_BYTE, group.comm());
  if (ends.has && (!fault.found || fault.line > first_line)) {
    for (int k = group.rank() - 1; k >= 0; --k) {
      if (!all[k].has) continue;
      if (comes_before(ends.first, all[k].last)) {
        fault.found = false;
        fault.set(PartFault::Kind::kUnsorted, first_line);
      }
      break;
    }
  }
  check_part(group, fault, lines.line_number(), stream_path, 0);

  if (group.rank() == group.size() - 1) {
    records.resize(records.size() + 4);
    coding::encode_int32(records.data() + records.size() - 4, kSignatureTerminator);
  }
  flush();
  group.check(spooled, "could not write the output file");
  out.append(spool);  // a failed copy fails finish()
  // The sidecar tells later readers the parameters.
  out.finish("could not write the output file", [&](AtomicOutput& target) {
    commit_with_sidecar(target, signature_path, meta_of(params, bulk), stream_path, {stream_path});
    return true;
  });
}

WorkloadReach distributed_queries(RankGroup& group, const QueryWorkloadParams& p) {
  const std::string& query_path = p.out;
  const std::string& region_path = p.regions;
  const std::string& stream_path = p.stream;
  const int airplanes = p.airplanes;
  RegionFileReader region_file(region_path, 2, true);
  group.check(region_file.is_open(), "could not open the spatial data file");
  const std::int64_t size = file_size(stream_path);
  group.check(size >= 0, "could not open the raw data file");
  std::unique_ptr<AtomicOutput> target;
  std::unique_ptr<QueryFileWriter> out;
  if (group.root()) {
    target = std::make_unique<AtomicOutput>(query_path,
                                            std::vector<std::string>{region_path, stream_path});
    if (target->is_open()) out = std::make_unique<QueryFileWriter>(target->path());
  }
  group.check(!group.root() || (out && out->is_open()),
              target && !target->error().empty() ? target->error()
                                                 : std::string("could not create the query file"));

  const RegionTable regions = RegionTable::read(region_file, p.expected);
  std::fputs("generating queries...\n", stdout);
  group.check(p.count <= 0 || regions.size() > 0, "the spatial file holds no regions");
  std::vector<Query> queries;
  if (p.from_positions) {
    // One pass over the whole stream, at rank 0; its draws then go on from
    // the state it leaves on every rank.
    if (group.root()) {
      queries = draw_position_queries(regions, p.stream, p.count, p.timestamps, p.side, p.length);
    }
    std::uint64_t count = queries.size();
    MPI_Bcast(&count, 1, MPI_UINT64_T, 0, group.comm());
    queries.resize(count);
    MPI_Bcast(queries.data(), static_cast<int>(count * sizeof(Query)), MPI_BYTE, 0, group.comm());
    std::uint32_t state = random_state();
    MPI_Bcast(&state, 1, MPI_UINT32_T, 0, group.comm());
    seed_random(state);
  } else {
    queries = draw_queries(regions, p.side, p.length, p.timestamps, p.count);
  }

  std::fputs("attaching the actual results to the queries...\n", stdout);
  const MappedFile file(stream_path);
  group.check(file.is_open() && !file.failed(), stream_path + ":1: read error");
  ByteRange part;
  const bool cut =
      line_aligned_part(group, stream_path, static_cast<std::int64_t>(file.size()), nullptr, &part);
  group.check(cut, stream_path + ": read error");
  ExactScanPart scan = scan_exact_part(file.data() + part.begin, file.data() + part.end, regions,
                                       queries, airplanes, p.threads, std::size_t{1} << 20, &file);
  PartFault fault;
  if (scan.fault_line > 0) {
    fault.set(scan.malformed ? PartFault::Kind::kMalformed : PartFault::Kind::kAirplane,
              scan.fault_line - 1, scan.airplane);
  }
  check_part(group, fault, scan.lines, stream_path, airplanes);

  for (std::size_t done = 0; done < scan.bitmaps.size(); done += kMaxReduce) {
    const int count = static_cast<int>(std::min(kMaxReduce, scan.bitmaps.size() - done));
    std::uint64_t* data = scan.bitmaps.data() + done;
    if (group.root()) {
      MPI_Reduce(MPI_IN_PLACE, data, count, MPI_UINT64_T, MPI_BOR, 0, group.comm());
    } else {
      MPI_Reduce(data, nullptr, count, MPI_UINT64_T, MPI_BOR, 0, group.comm());
    }
  }
  bool written = true;
  WorkloadReach reach;
  if (group.root()) {
    for (std::size_t q = 0; q < queries.size(); ++q) {
      const std::uint64_t* row = scan.bitmaps.data() + q * scan.words;
      int answer = 0;
      for (std::size_t w = 0; w < scan.words; ++w) answer += std::popcount(row[w]);
      queries[q].answer = answer;
      out->write(queries[q]);
    }
    reach = workload_reach(p.stream, queries);
    written = out->close() && target->commit();
  }
  group.check(written, "could not write the query file");
  return reach;
}

std::vector<QueryOutcome> distributed_evaluate(RankGroup& group, const EvaluateParams& p,
                                               bool print_summary) {
  const std::string& region_path = p.regions;
  const std::string& signature_path = p.signatures;
  const std::string& query_path = p.queries;
  const SketchParams& params = p.sketch;
  const std::string problem = sketch_parameter_problem(params);
  group.check(problem.empty(), problem);
  RegionFileReader region_reader(region_path, 2, true);
  group.check(region_reader.is_open(), "could not open the region file " + region_path);
  QueryFileReader query_reader(query_path);
  group.check(query_reader.is_open(), "could not open the query file " + query_path);

  const RegionTable regions = RegionTable::read(region_reader, p.expected);
  // An index file beside the signature file answers in place of the records,
  // as for stsketch evaluate. Each rank checks the header and the chunks of
  // both files that hold its share (IndexFile::open_part), so that together
  // they check both files whole; a fault any rank finds stops every rank with
  // the message stsketch evaluate gives for it.
  const std::string index_path = index_file_path(signature_path);
  std::unique_ptr<IndexFile> index;
  int use = 0;
  if (group.root()) {
    std::error_code missing;
    use = p.index && std::filesystem::exists(index_path, missing) ? 1 : 0;
  }
  MPI_Bcast(&use, 1, MPI_INT, 0, group.comm());
  if (use != 0) {
    std::string problem_text;
    index = IndexFile::open_part(index_path, signature_path, region_path, regions, params,
                                 group.rank(), group.size(), &problem_text);
    group.check(index != nullptr, "stsketch evaluate: " + problem_text);
  }
  SignatureSet signatures(params);
  std::size_t from = 0;
  std::size_t to = 0;
  if (index != nullptr) {
    // The rank's share of the index's timestamps, about as many records each.
    index->index().share(group.rank(), group.size(), &from, &to);
  } else {
    // The rank's share of the records, counted from the file's size; only its
    // bytes are read (a file that ends early holds fewer, and the last rank
    // tells it).
    const std::int64_t bytes = file_size(signature_path);
    const std::int64_t records =
        std::max<std::int64_t>(0, bytes - 4) / (kSignatureRecordHeader + params.payload_bytes());
    from = static_cast<std::size_t>(share_begin(records, group.rank(), group.size()));
    to = static_cast<std::size_t>(share_begin(records, group.rank() + 1, group.size()));
    const bool loaded = signatures.load_part(signature_path, regions.size(), from, to);
    group.check(loaded, signatures.message());
  }
  std::vector<Query> queries;
  std::string malformed;
  for (Query query;;) {
    const QueryFileReader::Status status = query_reader.next(&query);
    if (status == QueryFileReader::Status::kEnd) break;
    if (status == QueryFileReader::Status::kMalformed) {
      malformed = query_reader.message();
      break;
    }
    queries.push_back(query);
  }
  group.check(malformed.empty(), malformed);

  // Each rank's union of every query over its records, then united.
  const auto payload = static_cast<std::size_t>(params.memory_bytes());
  std::vector<unsigned char> unions(queries.size() * payload);
  if (index != nullptr) {
    std::vector<RankRun> runs;
    for (std::size_t q = 0; q < queries.size(); ++q) {
      index->index().unite(queries[q].rect, queries[q].first, queries[q].last, from, to,
                           unions.data() + q * payload, &runs);
    }
  } else {
    for (std::size_t q = 0; q < queries.size(); ++q) {
      QueryUnion matching(regions.meeting(queries[q].rect), queries[q].first, queries[q].last,
                          params);
      signatures.gather(0, signatures.size(), &matching);
      std::copy(matching.payload().begin(), matching.payload().end(), unions.begin() + q * payload);
    }
  }
  unite_at_root(group, params.kind, &unions);

  bool written = true;
  std::vector<QueryOutcome> outcomes;
  if (group.root()) {
    SketchUnion united(params);
    for (std::size_t q = 0; q < queries.size(); ++q) {
      QueryOutcome outcome;
      for (int k = 0; k < 4; ++k) outcome.bounds[k] = queries[q].rect[k];
      outcome.first = queries[q].first;
      outcome.last = queries[q].last;
      outcome.actual = queries[q].answer;
      united.clear();
      united.add(unions.data() + q * payload);
      outcome.estimate = static_cast<float>(united.estimate());
      outcome.query = static_cast<int>(q);
      outcomes.push_back(outcome);
    }
    written = p.csv.empty() || write_outcomes_csv(p.csv, outcomes, params,
                                                  {region_path, signature_path, query_path});
    if (written && print_summary) {
      const AccuracySummary summary = summarise(outcomes, params, p.airplanes);
      std::fputs(format_summary(summary).c_str(), stdout);
      std::fputs(small_count_warnings(outcomes, summary, params).c_str(), stdout);
    }
  }
  group.check(written, "stsketch evaluate: cannot write " + p.csv);
  return outcomes;
}

}  // namespace stsketch

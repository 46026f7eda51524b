#include "signature/signature_computation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_output.h"
#include "base/mapped_file.h"
#include "base/progress.h"
#include "base/report.h"
#include "base/text_scan.h"
#include "base/text_sink.h"
#include "base/worker_pool.h"
#include "formats/stream_file.h"
#include "signature/raw_io.h"
#include "signature/signature_file.h"
#include "signature/signature_meta.h"
#include "signature/stream_checks.h"
#include "sketch/pcsa.h"

namespace stsketch {

namespace {

// Groups the lines of the sorted stream at `stream_path` into the records of
// the signature file at `signature_path`, with its sidecar, one line after
// the other: the straightforward way, and the one for a stream that is not a
// regular file. `banner`: the stage's first line on standard output.
// REQUIRES: what SignatureBuilder requires of `params` and `bulk`.
void write_signature_file_in_turn(const std::string& stream_path, const std::string& signature_path,
                                  const SketchParams& params, bool bulk, const char* banner) {
  StreamReader stream(stream_path);
  if (!stream.is_open()) bail_out("could not open the input file\n");
  // Later jobs cannot tell a cut-off signature file from a whole one: it
  // appears under its name only once complete.
  AtomicOutput target(signature_path, {stream_path});
  require_open(target, "could not create the output file\n");
  SignatureFileWriter out(target.path(), params.payload_bytes());
  if (!out.is_open()) bail_out("could not create the output file\n");

  say(banner);
  SignatureBuilder builder(params, bulk,
                           [&out](std::int32_t t, std::int32_t r, const unsigned char* packed) {
                             out.write(t, r, packed);
                           });
  std::unique_ptr<RememberedInserts> remembered;
  if (RememberedInserts::applies(params, bulk)) {
    remembered = std::make_unique<RememberedInserts>(params);
    builder.remember_in(remembered.get());
  }
  StreamRecord line;
  for (;;) {
    const StreamReader::Status status = stream.next(&line);
    if (status == StreamReader::Status::kEnd) break;
    if (status == StreamReader::Status::kMalformed) {
      bail_out((stream.message() + "\n").c_str());
    }
    if (line.timestamp < 0) {
      // -1 ends a signature file: a record of it would read as the end.
      bail_out(
          negative_timestamp_message(stream_path, stream.line_number(), line.timestamp).c_str());
    }
    if (line.timestamp > builder.timestamp()) {
      sayf("timestamp %d...\n", line.timestamp);
      report_progress(line.timestamp, 0);
    }
    if (!builder.add(line)) bail_out("the file is not sorted\n");
  }
  builder.finish();
  if (!out.finish()) bail_out("could not write the output file\n");

  // The sidecar tells later readers the parameters.
  commit_with_sidecar(target, signature_path, meta_of(params, bulk), stream_path, {stream_path});
}

// The parallel computation: the stream is read in rounds of about
// kPartBytes per thread; each round is cut into parts at the starts of
// groups (a line whose (timestamp, region) differs from the record before
// it), so that no group spans two parts, and each part is grouped on a
// thread of its own by a SignatureBuilder of its own. The parts are then
// taken in order: their progress lines, their first fault (as the one-line
// reading meets it) and their records, so that standard output, the faults
// and the file are those of write_signature_file_in_turn.
constexpr std::size_t kPartBytes = std::size_t{8} << 20;
constexpr int kPartsPerThread = 4;

// A fault of a part, at the 0-based line `line` of the part.
enum class Fault { kNone, kMalformed, kNegative, kUnsorted };

// One part's lines, and what came of them.
struct SignaturePart {
  const char* begin = nullptr;
  const char* end = nullptr;
  long lines = 0;  // lines in [begin, end), counted when no fault stops the part
  // The progress lines due: (line, timestamp) where a line's timestamp is
  // above the group's before it, the part's first record included.
  std::vector<std::pair<long, int>> progress;
  bool any = false;  // the part holds a record
  StreamRecord first{};
  long first_line = 0;
  StreamRecord last{};
  Fault fault = Fault::kNone;
  long fault_line = 0;
  int fault_timestamp = 0;
  std::vector<unsigned char> records;  // encoded as the signature file holds them
  std::size_t count = 0;               // records held
};

void compute_part(const SketchParams& params, bool bulk, RememberedInserts* remembered,
                  SignaturePart* part) {
  const int bytes = params.payload_bytes();
  const std::size_t size = static_cast<std::size_t>(kSignatureRecordHeader + bytes);
  part->records.clear();
  part->count = 0;
  part->progress.clear();
  SignatureBuilder builder(
      params, bulk, [part, bytes, size](std::int32_t t, std::int32_t r, const unsigned char* p) {
        part->records.resize(part->records.size() + size);
        encode_signature_record(t, r, p, bytes, part->records.data() + part->records.size() - size);
        ++part->count;
      });
  if (remembered != nullptr) builder.remember_in(remembered);
  long line = 0;
  StreamRecord record{};
  WrittenStreamKey key;  // the last written line's key
  for (const char* at = part->begin; at < part->end; ++line) {
    const char* const line_begin = at;
    const bool written = part->end - at >= kWrittenLineReach;
    if (written && key.read(&at, &record)) {
      // a line of the last key: its last two fields read
    } else if (written && parse_written_stream_line(&at, &record)) {
      key.take(line_begin, record);
    } else {
      const char* stop = static_cast<const char*>(std::memchr(at, '\n', part->end - at));
      if (stop == nullptr) stop = part->end;
      const char* const from = at;
      at = stop + 1;
      if (!parse_stream_line(from, stop, &record)) {
        if (text_scan::skip_blanks(from, stop) == stop) continue;  // blank: no record
        part->fault = Fault::kMalformed;
        part->fault_line = line;
        return;
      }
    }
    if (record.timestamp < 0) {
      part->fault = Fault::kNegative;
      part->fault_line = line;
      part->fault_timestamp = record.timestamp;
      return;
    }
    if (record.timestamp > builder.timestamp()) part->progress.push_back({line, record.timestamp});
    if (!part->any) {
      part->any = true;
      part->first = record;
      part->first_line = line;
    }
    if (!builder.add(record)) {
      part->fault = Fault::kUnsorted;
      part->fault_line = line;
      return;
    }
    part->last = record;
  }
  part->lines = line;
  builder.finish();
}

// Whether the line at [at, end) starts a group after `before` (the record
// before it): its key differs, or it is no record at all.
bool starts_group(const char* at, const char* end, const StreamRecord& before) {
  StreamRecord r{};
  if (!parse_stream_line(at, end, &r)) return text_scan::skip_blanks(at, end) != end;
  return r.timestamp != before.timestamp || r.region != before.region;
}

// The start of the first line at or after `from` (a line start within
// [begin, end)) that starts a group, or nullptr when none starts one before
// `end`. A blank line never starts one.
const char* next_group(const char* from, const char* end) {
  bool seen = false;
  StreamRecord before{};
  for (const char* at = from; at < end;) {
    const char* stop = static_cast<const char*>(std::memchr(at, '\n', end - at));
    if (stop == nullptr) return nullptr;  // the line may go on behind `end`
    if (seen && starts_group(at, stop, before)) return at;
    StreamRecord r{};
    if (parse_stream_line(at, stop, &r)) {
      before = r;
      seen = true;
    } else if (text_scan::skip_blanks(at, stop) != stop) {
      return seen ? at : stop + 1;  // a fault: it ends the run wherever it falls
    }
    at = stop + 1;
  }
  return nullptr;
}

// The start of the line that holds byte `p` of [begin, end), or the next
// line's start (end when there is none).
const char* line_after(const char* begin, const char* p, const char* end) {
  if (p <= begin) return begin;
  const char* stop = static_cast<const char*>(std::memchr(p - 1, '\n', end - (p - 1)));
  return stop == nullptr ? end : stop + 1;
}

// Closes the stream and gives up with `message`.
[[noreturn]] void stop_reading(int fd, const std::string& message) {
  ::close(fd);
  bail_out(message.c_str());
}

// One round of the stream: its bytes (a carried start, then what was read),
// where it ends (the rest goes into the next round) and its parts, computed
// on the pool while the round before is written.
struct SignatureRound {
  std::vector<char> buffer;
  std::size_t used = 0;
  std::size_t end = 0;  // the round is buffer[0, end)
  bool last = false;    // the stream ends with it
  bool failed = false;  // reading it failed
  std::vector<SignaturePart> parts;
  std::size_t count = 0;  // parts in use
  std::vector<std::future<void>> running;
};

// Reads the next round behind `carry` (the rest of the round before), cuts
// it into parts, leaves its own rest in *carry and starts its parts on `pool`.
void start_round(int fd, int threads, const SketchParams& params, bool bulk,
                 RememberedInserts* remembered, WorkerPool* pool, std::vector<char>* carry,
                 SignatureRound* round) {
  std::vector<char>& buffer = round->buffer;
  if (buffer.size() < 2 * carry->size()) buffer.resize(2 * carry->size());
  std::copy(carry->begin(), carry->end(), buffer.begin());
  round->used = carry->size();
  round->last = false;
  round->failed = false;
  for (;;) {
    // Fill the buffer; at its end a group may go on in the next round.
    while (round->used < buffer.size()) {
      const ssize_t got = ::read(fd, buffer.data() + round->used, buffer.size() - round->used);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        round->failed = got < 0;
        round->last = true;
        break;
      }
      round->used += static_cast<std::size_t>(got);
    }
    if (round->last) {
      round->end = round->used;
      break;
    }
    // The round ends at the start of a group in its last part's share.
    const char* const begin = buffer.data();
    const char* const data_end = begin + round->used;
    const std::size_t share = round->used / static_cast<std::size_t>(threads);
    const char* cut = next_group(line_after(begin, data_end - share, data_end), data_end);
    if (cut != nullptr && cut != begin) {
      round->end = static_cast<std::size_t>(cut - begin);
      break;
    }
    buffer.resize(2 * buffer.size());  // one group fills the buffer: read more
  }
  carry->assign(buffer.begin() + static_cast<long>(round->end),
                buffer.begin() + static_cast<long>(round->used));

  // The parts: cut at group starts near equal shares of the round, a few a
  // thread, so that a thread held up elsewhere leaves its share to others.
  const char* const begin = buffer.data();
  const char* const round_end = begin + round->end;
  const int count = kPartsPerThread * threads;
  round->parts.resize(static_cast<std::size_t>(count));
  round->count = 0;
  const std::size_t share = round->end / static_cast<std::size_t>(count);
  for (int k = 1; k <= count; ++k) {
    const char* from = round->count == 0 ? begin : round->parts[round->count - 1].end;
    if (from >= round_end) break;
    const char* to = round_end;
    if (k < count) {
      const char* cut = next_group(line_after(from, begin + share * k, round_end), round_end);
      if (cut != nullptr && cut > from) to = cut;
    }
    SignaturePart& part = round->parts[round->count++];
    part.begin = from;
    part.end = to;
    part.any = false;
    part.fault = Fault::kNone;
  }
  round->running.clear();
  for (std::size_t k = 0; k < round->count; ++k) {
    SignaturePart* part = &round->parts[k];
    round->running.push_back(pool->submit(
        [&params, bulk, remembered, part] { compute_part(params, bulk, remembered, part); }));
  }
}

// What the one-line reading has met so far: where the next part starts.
struct Reading {
  long lines_before = 0;
  int shown = -1;  // the timestamp of the last group, for the progress lines
  bool any = false;
  StreamRecord last{};
};

// Waits for the round's parts and takes them in order: their progress
// lines, their first fault, their records. At a fault it waits for the
// parts of `next` (the round started behind it) and gives up.
void finish_round(int fd, const std::string& stream_path, SignatureRound* round,
                  SignatureRound* next, Reading* reading, SignatureFileWriter* out) {
  for (std::future<void>& r : round->running) r.get();
  const auto stop = [&](const std::string& message) {
    for (std::future<void>& r : next->running) {
      if (r.valid()) r.wait();
    }
    stop_reading(fd, message);
  };
  for (std::size_t k = 0; k < round->count; ++k) {
    const SignaturePart& part = round->parts[k];
    // The stream is out of order where a part's first record comes before
    // the record before it.
    const StreamRecord& last = reading->last;
    const bool unsorted_start =
        part.any && reading->any &&
        (part.first.timestamp < last.timestamp ||
         (part.first.timestamp == last.timestamp && part.first.region < last.region));
    const long end = unsorted_start               ? part.first_line
                     : part.fault != Fault::kNone ? part.fault_line
                                                  : part.lines;
    for (const auto& [line, timestamp] : part.progress) {
      if (line >= end) break;
      if (timestamp <= reading->shown) continue;  // the part's first: not above the group before
      sayf("timestamp %d...\n", timestamp);
      report_progress(timestamp, 0);
      reading->shown = timestamp;
    }
    const long line = reading->lines_before + part.fault_line + 1;
    if (unsorted_start) {
      stop("the file is not sorted\n");
    } else if (part.fault == Fault::kMalformed) {
      stop(malformed_stream_line_message(stream_path, line) + "\n");
    } else if (part.fault == Fault::kNegative) {
      stop(negative_timestamp_message(stream_path, line, part.fault_timestamp));
    } else if (part.fault == Fault::kUnsorted) {
      stop("the file is not sorted\n");
    }
    out->write_records(part.records.data(), part.count);
    if (part.any) {
      reading->any = true;
      reading->last = part.last;
      reading->shown = std::max(reading->shown, part.last.timestamp);
    }
    reading->lines_before += part.lines;
  }
  if (round->failed) {
    stop(stream_path + ":" + std::to_string(reading->lines_before + 1) + ": read error\n");
  }
}

void write_signature_file_in_parts(const std::string& stream_path,
                                   const std::string& signature_path, const SketchParams& params,
                                   bool bulk, const char* banner, int threads) {
  const int fd = ::open(stream_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) bail_out("could not open the input file\n");
  AtomicOutput target(signature_path, {stream_path});
  if (!target.is_open()) ::close(fd);
  require_open(target, "could not create the output file\n");
  SignatureFileWriter out(target.path(), params.payload_bytes());
  if (!out.is_open()) {
    ::close(fd);
    bail_out("could not create the output file\n");
  }
  say(banner);

  // The parts are computed by the workers while this thread reads the next
  // round and writes the one before: two rounds of kPartBytes a thread, or
  // the whole of a smaller stream.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(stream_path, ec);
  const std::size_t bytes = static_cast<std::size_t>(std::clamp<std::uintmax_t>(
      ec ? kPartBytes : size + 1, 4096, kPartBytes * static_cast<std::size_t>(threads)));
  std::unique_ptr<RememberedInserts> remembered;
  if (RememberedInserts::applies(params, bulk)) {
    remembered = std::make_unique<RememberedInserts>(params);
  }
  SignatureRound rounds[2];
  // After the rounds, so that a stop (which unwinds through here) ends the
  // pool, and with it the parts still computing, before their rounds go.
  WorkerPool pool(threads);
  rounds[0].buffer.resize(bytes);
  rounds[1].buffer.resize(bytes);
  std::vector<char> carry;
  Reading reading;
  start_round(fd, threads, params, bulk, remembered.get(), &pool, &carry, &rounds[0]);
  for (int current = 0;; current = 1 - current) {
    const bool last = rounds[current].last;
    if (!last) {
      start_round(fd, threads, params, bulk, remembered.get(), &pool, &carry, &rounds[1 - current]);
    }
    finish_round(fd, stream_path, &rounds[current], &rounds[1 - current], &reading, &out);
    if (last) break;
  }
  ::close(fd);
  if (!out.finish()) bail_out("could not write the output file\n");
  commit_with_sidecar(target, signature_path, meta_of(params, bulk), stream_path, {stream_path});
}

// The parallel computation for a regular file and more than one thread, else
// the one-line reading.
void write_signature_file(const std::string& stream_path, const std::string& signature_path,
                          const SketchParams& params, bool bulk, const char* banner, int threads) {
  const int count = threads > 0 ? threads : available_cores();
  std::error_code ec;
  if (count > 1 && std::filesystem::is_regular_file(stream_path, ec)) {
    write_signature_file_in_parts(stream_path, signature_path, params, bulk, banner, count);
  } else {
    write_signature_file_in_turn(stream_path, signature_path, params, bulk, banner);
  }
}

}  // namespace

bool RememberedInserts::applies(const SketchParams& params, bool bulk) {
  return params.kind == SketchKind::kPcsa && params.stochastic_averaging && !bulk;
}

RememberedInserts::RememberedInserts(const SketchParams& params)
    : params_(params), family_(&sketch_family(params.kind)), bytes_(kIds) {
  assert(applies(params, false));
}

void RememberedInserts::insert(std::int32_t id, unsigned char* memory, unsigned char* empty) {
  if (id < 0 || id >= kIds) {
    family_->insert(params_, memory, id);
    return;
  }
  // Threads that meet a new id at once each take the same byte.
  std::atomic<std::int32_t>& slot = bytes_[static_cast<std::size_t>(id)];
  std::int32_t byte = slot.load(std::memory_order_relaxed);
  if (byte == 0) {
    family_->insert(params_, empty, id);
    int set = 0;
    for (int k = 0; k < params_.memory_bytes(); ++k) {
      if (empty[k] == 0) continue;
      byte = k << 8 | empty[k];
      empty[k] = 0;
      ++set;
    }
    if (set != 1) byte = -1;
    slot.store(byte, std::memory_order_relaxed);
  }
  if (byte < 0) {
    family_->insert(params_, memory, id);
  } else {
    memory[byte >> 8] |= static_cast<unsigned char>(byte & 0xFF);
  }
}

SignatureBuilder::SignatureBuilder(const SketchParams& params, bool bulk, Sink sink)
    : params_(params),
      family_(&sketch_family(params.kind)),
      bulk_(bulk),
      sink_(std::move(sink)),
      memory_(static_cast<std::size_t>(params.memory_bytes())),
      packed_(static_cast<std::size_t>(params.payload_bytes())) {
  assert(!bulk || family_->insert_block != nullptr);
}

SignatureBuilder::SignatureBuilder(int n, int bitlen, bool pcsa, bool bulk, Sink sink)
    : SignatureBuilder(pcsa_sketch(n, bitlen, pcsa), bulk, std::move(sink)) {}

bool SignatureBuilder::add(const StreamRecord& line) {
  if (first_) {
    timestamp_ = line.timestamp;
    region_ = line.region;
    first_ = false;
  } else if (line.timestamp < timestamp_ ||
             (line.timestamp == timestamp_ && line.region < region_)) {
    return false;
  }
  if (line.timestamp != timestamp_ || line.region != region_) {
    finish();
    std::fill(memory_.begin(), memory_.end(), 0);
    timestamp_ = line.timestamp;
    region_ = line.region;
  }
  if (bulk_) {
    family_->insert_block(params_, memory_.data(), line.airplane, line.weight);
  } else if (remembered_ != nullptr) {
    remembered_->insert(line.airplane, memory_.data(), empty_.data());
  } else {
    family_->insert(params_, memory_.data(), line.airplane);
  }
  return true;
}

void SignatureBuilder::remember_in(RememberedInserts* remembered) {
  assert(RememberedInserts::applies(params_, bulk_));
  remembered_ = remembered;
  empty_.assign(memory_.size(), 0);
}

void SignatureBuilder::finish() {
  // An empty group (no line added) packs to nothing and is not handed out.
  const bool empty = family_->to_file(params_, memory_.data(), packed_.data());
  if (!empty) sink_(timestamp_, region_, packed_.data());
}

void compute_signatures(const std::string& stream_path, const std::string& signature_path, int n,
                        int bitlen, bool pcsa, bool bulk, int threads) {
  check_signature_parameters(n, bitlen);
  const SketchParams params = pcsa_sketch(n, bitlen, pcsa);
  write_signature_file(stream_path, signature_path, params, bulk, sketch_family(params.kind).banner,
                       threads);
}

void compute_sketches(const SignaturesParams& p) {
  const std::string& stream_path = p.stream;
  const std::string& signature_path = p.out;
  const SketchParams& params = p.sketch;
  const bool bulk = p.bulk;
  const int threads = p.threads;
  const SketchFamily& family = sketch_family(params.kind);
  const std::string problem = family.problem(params);
  if (!problem.empty()) bail_out((problem + "\n").c_str());
  if (bulk && family.insert_block == nullptr) bail_out("register sketches have no bulk mode\n");
  write_signature_file(stream_path, signature_path, params, bulk, family.banner, threads);
}

}  // namespace stsketch

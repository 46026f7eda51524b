/*
 * Encodes, writes, reads and checks the records of a signature file. The writer builds each record
 * in one reused buffer, and finish() adds the terminator and gives up the handle. The reader
 * refills its own buffer from the file; next() tests the framing and, once check_records has set a
 * region count, also each key against the one before it. seek_record sets up that same state for a
 * start in mid-file, and signature_file_problem runs next() to the end for a verdict.
 */
#include "signature/signature_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "base/atomic_output.h"
#include "base/coding.h"
#include "base/report.h"
#include "signature/raw_io.h"
#include "sketch/pcsa.h"

namespace stsketch {

namespace {
constexpr int kHeaderBytes = 8;  // timestamp and region id
constexpr std::size_t kFileBuffer = 1 << 20;
}  // namespace

std::string signature_parameter_problem(int n, int bitlen) {
  return pcsa_parameter_problem(n, bitlen);
}

void check_signature_parameters(int n, int bitlen) {
  if (bitlen % 8 != 0) bail_out("bitlen must be a multiple of 8\n");
  // 0 and -8 pass the test above, since their remainder by 8 is 0, so the sign needs a test of its
  // own.
  if (bitlen <= 0) bail_out("bitlen must be positive\n");
  if (n < 1) bail_out("the number of bit vectors must be at least 1\n");
  const std::string problem = signature_parameter_problem(n, bitlen);
  if (!problem.empty()) bail_out((problem + "\n").c_str());
}

SignatureFileWriter::SignatureFileWriter(const std::string& path, int signature_bytes)
    : file_(std::fopen(path.c_str(), "wb")),
      path_(path),
      record_(kHeaderBytes + static_cast<std::size_t>(signature_bytes)) {
  assert(signature_bytes >= 0);
  // setvbuf has to come before any other operation on the stream; with a null buffer, stdio
  // allocates the space itself.
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
}

SignatureFileWriter::~SignatureFileWriter() {
  // finish() clears file_, so this closes only a file left unfinished. Such a file has no
  // terminator, and the reader reports it as damaged.
  if (file_ != nullptr) std::fclose(file_);
}

void encode_signature_record(std::int32_t timestamp, std::int32_t region,
                             const unsigned char* packed, int signature_bytes, unsigned char* out) {
  coding::encode_int32(out, timestamp);
  coding::encode_int32(out + 4, region);
  std::copy(packed, packed + signature_bytes, out + kSignatureRecordHeader);
}

void SignatureFileWriter::write(std::int32_t timestamp, std::int32_t region,
                                const unsigned char* packed) {
  // The signature length is recovered from the buffer sized in the constructor: a 56-byte record
  // less the 8 header bytes gives 48.
  encode_signature_record(timestamp, region, packed,
                          static_cast<int>(record_.size()) - kHeaderBytes, record_.data());
  // Output is buffered, so a full disk may show only at a later record or in finish().
  if (std::fwrite(record_.data(), 1, record_.size(), file_) != record_.size()) {
    fail_writing(path_, errno);  // a full disk or the file-size limit: stop at once
  }
}

void SignatureFileWriter::write_records(const unsigned char* records, std::size_t count) {
  const std::size_t bytes = count * record_.size();
  // The stride is this writer's record size, so the records must be encoded with the same
  // signature_bytes. A count of 0 writes nothing.
  if (bytes > 0 && std::fwrite(records, 1, bytes, file_) != bytes) fail_writing(path_, errno);
}

bool SignatureFileWriter::finish() {
  if (file_ == nullptr) return false;
  write_raw_int(file_, kSignatureTerminator);
  std::FILE* const file = file_;
  // Cleared before the close so that the destructor cannot close the handle again; a second
  // finish() then returns false.
  file_ = nullptr;
  close_or_fail_writing(file, path_);
  return true;
}

SignatureFileReader::SignatureFileReader(const std::string& path, int signature_bytes)
    : file_(nullptr), path_(path), signature_bytes_(signature_bytes) {
  assert(signature_bytes >= 0);
  // A device or a FIFO may never end (and a FIFO blocks the open): a
  // signature file is a regular file, checked before it is opened.
  struct stat status;
  // A path that stat cannot examine, such as an absent one, goes on to fopen; if that fails,
  // message_ stays empty and signature_file_problem supplies the text.
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    message_ = path + ": not a regular file; a signature file is a regular file";
    return;
  }
  file_ = std::fopen(path.c_str(), "rb");
}

SignatureFileReader::~SignatureFileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

SignatureFileReader::Status SignatureFileReader::damaged(const std::string& reason) {
  // records_ and offset_ advance only after a whole valid record, so the message points at the
  // start of the bad one: with 11-byte records, a fault in the second reads "record 2 at byte 11".
  message_ = path_ + ": record " + std::to_string(records_ + 1) + " at byte " +
             std::to_string(offset_) + ": " + reason;
  return Status::kDamaged;
}

std::size_t SignatureFileReader::read_bytes(unsigned char* out, std::size_t count) {
  std::size_t copied = 0;
  while (copied < count) {
    // Both positions start at 0, so the first call fills the buffer.
    if (buffer_at_ == buffer_end_) {
      if (buffer_.empty()) buffer_.resize(kFileBuffer);
      buffer_at_ = 0;
      buffer_end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
      if (buffer_end_ == 0) break;
    }
    // A request may span two fills. With 56-byte records, a full buffer of 1048576 bytes holds
    // 18724 records and 32 bytes more, so the next signature takes 24 bytes from this fill and 24
    // from the following one.
    const std::size_t take = std::min(count - copied, buffer_end_ - buffer_at_);
    std::memcpy(out + copied, buffer_.data() + buffer_at_, take);
    buffer_at_ += take;
    copied += take;
  }
  return copied;
}

SignatureFileReader::Status SignatureFileReader::next(std::int32_t* timestamp, std::int32_t* region,
                                                      unsigned char* packed) {
  unsigned char head[4];
  const std::size_t got = read_bytes(head, 4);
  if (got == 0) return damaged("the file ends without its terminator -1");
  if (got < 4) {
    return damaged("the file ends inside a timestamp (" + std::to_string(got) + " of 4 bytes)");
  }
  *timestamp = coding::decode_int32(head);
  // Tested before the check for negative timestamps, which would otherwise reject the terminator
  // itself.
  if (*timestamp == kSignatureTerminator) {
    unsigned char after;
    // One more byte is enough to prove that data follows. offset_ still stands at the terminator's
    // first byte, which is the position reported.
    if (read_bytes(&after, 1) != 0) {
      return damaged("bytes follow the terminator at byte " + std::to_string(offset_) +
                     ": the file is damaged (or a record holds the timestamp -1)");
    }
    return Status::kEnd;
  }
  if (region_count_ >= 0 && *timestamp < 0) {
    return damaged("negative timestamp " + std::to_string(*timestamp));
  }
  const int record_bytes = kHeaderBytes + signature_bytes_;
  const auto sig = static_cast<std::size_t>(signature_bytes_);
  // head is reused for the region id, the timestamp being decoded already.
  if (read_bytes(head, 4) != 4 || read_bytes(packed, sig) != sig) {
    return damaged("the file ends inside a record of " + std::to_string(record_bytes) + " bytes");
  }
  *region = coding::decode_int32(head);
  if (region_count_ >= 0 && (*region < -1 || *region >= region_count_)) {
    return damaged("region id " + std::to_string(*region) + " lies outside the region file's " +
                   std::to_string(region_count_) + " regions");
  }
  // An equal key is damage too, as a group has one record. Without the records_ > 0 test, a first
  // record (0, -1) would be compared with the initial (0, 0) and rejected.
  if (region_count_ >= 0 && records_ > 0 &&
      (*timestamp < last_timestamp_ ||
       (*timestamp == last_timestamp_ && *region <= last_region_))) {
    return damaged("(timestamp " + std::to_string(*timestamp) + ", region " +
                   std::to_string(*region) + ") does not follow (" +
                   std::to_string(last_timestamp_) + ", " + std::to_string(last_region_) +
                   "): records are in ascending order");
  }
  last_timestamp_ = *timestamp;
  last_region_ = *region;
  offset_ += record_bytes;
  ++records_;
  return Status::kRecord;
}

bool SignatureFileReader::seek_record(long record) {
  if (file_ == nullptr || record < 0) return false;
  const long record_bytes = kHeaderBytes + signature_bytes_;
  // fseeko moves only the stdio position; bytes left in buffer_ would otherwise be returned as the
  // next record.
  buffer_at_ = buffer_end_ = 0;
  if (record > 0) {
    unsigned char head[kHeaderBytes];
    // With 56-byte records, a seek to record 3 reads the key of record 2 at byte 112.
    if (fseeko(file_, static_cast<off_t>(record - 1) * record_bytes, SEEK_SET) != 0 ||
        std::fread(head, 1, sizeof head, file_) != sizeof head) {
      return false;
    }
    last_timestamp_ = coding::decode_int32(head);
    last_region_ = coding::decode_int32(head + 4);
  }
  // Seeks again because reading the key left the position inside the previous record. A record
  // number equal to the file's record count lands on the terminator.
  if (fseeko(file_, static_cast<off_t>(record) * record_bytes, SEEK_SET) != 0) return false;
  records_ = record;
  offset_ = record * record_bytes;
  return true;
}

std::string signature_file_problem(const std::string& path, int signature_bytes, int region_count) {
  SignatureFileReader reader(path, signature_bytes);
  if (!reader.is_open()) {
    return reader.message().empty() ? path + ": could not open the signature file"
                                    : reader.message();
  }
  // Must precede the first next(), or early records would pass with only their framing checked.
  reader.check_records(region_count);
  std::vector<unsigned char> packed(static_cast<std::size_t>(signature_bytes));
  for (;;) {
    std::int32_t t;
    std::int32_t r;
    const SignatureFileReader::Status status = reader.next(&t, &r, packed.data());
    if (status == SignatureFileReader::Status::kEnd) return "";
    if (status == SignatureFileReader::Status::kDamaged) return reader.message();
  }
}

}  // namespace stsketch

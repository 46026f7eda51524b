#pragma once

// The signature file: binary, little-endian, no header. One record per
// non-empty (timestamp, region) group of the sorted stream, in stream order
// (timestamps ascending, then region ids ascending), then a terminator.
//
//   offset in record | bytes            | field
//   -----------------+------------------+-------------------------------------
//   0                | 4                | timestamp, signed 32-bit
//   4                | 4                | region id, signed 32-bit
//   8                | n * bitlen / 8   | packed signature (raw_io.h): bit k of
//                    |                  | bit vector i is packed bit
//                    |                  | i * bitlen + k
//                    |                  | (HLL and ULL files: the packed
//                    |                  | registers of register_sketch.h,
//                    |                  | ceil(M * W / 8) bytes; the sidecar
//                    |                  | signature_meta.h names the sketch)
//   -----------------+------------------+-------------------------------------
//   after the last record: 4 bytes FF FF FF FF (the integer -1)
//
// With 16 bit vectors of 24 bits a signature is 48 bytes and a record 56.
// Neither n nor bitlen is stored: a reader must be given the values the file
// was written with. bitlen is a multiple of 8, so bit vector i fills the
// bitlen / 8 bytes from byte i * bitlen / 8 of the signature, its bit 0 the
// top bit of the first of them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sketch/pcsa.h"

namespace stsketch {

// The timestamp value that ends the file.
inline constexpr std::int32_t kSignatureTerminator = -1;

// Bytes before the signature in a record: the timestamp and the region id.
inline constexpr int kSignatureRecordHeader = 8;

// Encodes one record (timestamp, region, then the signature_bytes bytes of
// `packed`) at out, which has room for kSignatureRecordHeader +
// signature_bytes bytes.
void encode_signature_record(std::int32_t timestamp, std::int32_t region,
                             const unsigned char* packed, int signature_bytes, unsigned char* out);

// The most bits a signature may hold, n * bitlen: every size derived from it
// (bytes per record, the unpacked bits, the records of a file) stays in range.
inline constexpr long long kMaxSignatureBits = kMaxPcsaBits;

// "" when n and bitlen may describe a signature file, else why not: bitlen a
// positive multiple of 8, n at least 1, n * bitlen at most kMaxSignatureBits.
std::string signature_parameter_problem(int n, int bitlen);

// The parameters a signature file is written and read with: bail_out, before
// any file is opened, unless bitlen is a positive multiple of 8, n is at
// least 1 and n * bitlen is at most kMaxSignatureBits.
void check_signature_parameters(int n, int bitlen);

// Writes a signature file record by record. Owns its FILE.
class SignatureFileWriter {
 public:
  // Creates (or replaces) `path`; is_open() tells whether that worked.
  // `signature_bytes`: n * bitlen / 8.
  SignatureFileWriter(const std::string& path, int signature_bytes);
  ~SignatureFileWriter();
  SignatureFileWriter(const SignatureFileWriter&) = delete;
  SignatureFileWriter& operator=(const SignatureFileWriter&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // Appends one record; `packed` holds signature_bytes bytes. A write that
  // fails ends the run at once through fail_writing (base/atomic_output.h).
  void write(std::int32_t timestamp, std::int32_t region, const unsigned char* packed);
  // Appends `count` records already encoded by encode_signature_record, one
  // after the other at `records`. A failed write ends the run as write does.
  void write_records(const unsigned char* records, std::size_t count);

  // Writes the terminator and closes the file; false when a write failed.
  bool finish();

 private:
  std::FILE* file_;
  std::string path_;
  std::vector<unsigned char> record_;  // one encoded record
};

// Reads a signature file record by record. Owns its FILE.
class SignatureFileReader {
 public:
  enum class Status {
    kRecord,   // a whole record was read
    kEnd,      // the terminator was read
    kDamaged,  // the file ends inside a record or without its terminator, bytes
               // follow the terminator, a timestamp is negative, records are
               // not in ascending (timestamp, region) order, or a region id
               // lies outside the region file (set_region_count)
  };

  // Opens `path`; is_open() tells whether that worked. `signature_bytes`:
  // n * bitlen / 8, as the file was written.
  SignatureFileReader(const std::string& path, int signature_bytes);
  ~SignatureFileReader();
  SignatureFileReader(const SignatureFileReader&) = delete;
  SignatureFileReader& operator=(const SignatureFileReader&) = delete;

  // False also for a path that is not a regular file (a device, a FIFO, a
  // directory): message() then says so.
  bool is_open() const { return file_ != nullptr; }

  // Checks from now on what a written file holds, as damage: timestamps of 0
  // or more, records in ascending (timestamp, region) order, region ids in
  // [-1, region_count) (-1: the tree answered none). Without it only the
  // file's framing is checked (for readers of hand-made record lists).
  void check_records(int region_count) { region_count_ = region_count; }

  // Reads the next record into *timestamp, *region and `packed`
  // (signature_bytes bytes). After kEnd or kDamaged the reader is not to be
  // used further; `packed` then holds no data.
  Status next(std::int32_t* timestamp, std::int32_t* region, unsigned char* packed);

  // Moves to record `record` (0-based) of a file whose records all have
  // this reader's size, as if the records before it had been read: the next
  // record is checked against the one before it (whose key is read), and the
  // messages count records and bytes from the file's start. For a reader of
  // one part of the file; call before the first next(). False when the file
  // cannot be read there.
  bool seek_record(long record);

  // "path: record N at byte B: reason" after kDamaged.
  const std::string& message() const { return message_; }

  int signature_bytes() const { return signature_bytes_; }

 private:
  Status damaged(const std::string& reason);
  // Copies the next `count` bytes of the file to `out` (fewer at its end);
  // returns how many it copied.
  std::size_t read_bytes(unsigned char* out, std::size_t count);

  std::FILE* file_;
  std::vector<unsigned char> buffer_;  // the file read in large pieces
  std::size_t buffer_at_ = 0;          // next unread byte of buffer_
  std::size_t buffer_end_ = 0;         // bytes of buffer_ holding file data
  std::string path_;
  int signature_bytes_;
  long records_ = 0;       // whole records read so far
  long offset_ = 0;        // bytes read so far
  int region_count_ = -1;  // -1: records not checked (check_records)
  std::int32_t last_timestamp_ = 0;
  std::int32_t last_region_ = 0;
  std::string message_;
};

// Reads the whole signature file at `path` through SignatureFileReader with
// check_records(region_count): "" when it is whole and its records are as
// written, else the reader's message. For the
// readers that stop early, so that every reader gives the same verdict.
std::string signature_file_problem(const std::string& path, int signature_bytes, int region_count);

}  // namespace stsketch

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
inline constexpr long long kMaxSignatureBits = 1 << 16;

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
    kDamaged,  // the file ends inside a record or without its terminator
  };

  // Opens `path`; is_open() tells whether that worked. `signature_bytes`:
  // n * bitlen / 8, as the file was written.
  SignatureFileReader(const std::string& path, int signature_bytes);
  ~SignatureFileReader();
  SignatureFileReader(const SignatureFileReader&) = delete;
  SignatureFileReader& operator=(const SignatureFileReader&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // Reads the next record into *timestamp, *region and `packed`
  // (signature_bytes bytes). After kEnd or kDamaged the reader is not to be
  // used further; `packed` then holds no data.
  Status next(std::int32_t* timestamp, std::int32_t* region, unsigned char* packed);

  // "path: record N at byte B: reason" after kDamaged.
  const std::string& message() const { return message_; }

  int signature_bytes() const { return signature_bytes_; }

 private:
  Status damaged(const std::string& reason);

  std::FILE* file_;
  std::string path_;
  int signature_bytes_;
  long records_ = 0;  // whole records read so far
  long offset_ = 0;   // bytes read so far
  std::string message_;
};

}  // namespace stsketch

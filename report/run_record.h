#pragma once

// The record of a run, as JSON: what a result needs to be traced to the run
// that made it. `stsketch experiment` writes it as summary.json, every stage
// command with --json FILE, and `evaluate` beside its CSV. One layout for all:
//
//   key          | what
//   -------------+-------------------------------------------------------------
//   program      | "stsketch"
//   version      | the program's version
//   command      | the command that ran ("experiment", "sort", ...)
//   parameters   | every option of the command with its value, as text
//   seed         | the seed the random source was seeded with (seeded commands)
//   regions      | experiment: where the regions came from, with the file's SHA-256
//   stream       | experiment: how the position stream was made
//   sketches     | estimating commands: each sketch's name, kind, size, accuracy
//   inputs       | files read: role (the option), path, bytes, sha256
//   outputs      | files written: role, path, bytes (sha256 for small ones)
//   stages       | name, seconds, seed (the random state the stage began with)
//   seconds      | the run's total time
//
// The accuracy object holds the figures of AccuracySummary under their names
// (mean_error, rms_error, bias, median_error, p90_error, ...), with by_count
// for the ranges of actual counts.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "report/accuracy_report.h"
#include "report/json_writer.h"
#include "sketch/sketch_params.h"

namespace stsketch {

// Every option of a command with its value, as text, in the order defined.
using Parameters = std::vector<std::pair<std::string, std::string>>;

// Opens the record's object and writes program, version, command and the
// parameters.
void begin_run_record(JsonWriter& json, const std::string& command, const Parameters& parameters);

// One element of an inputs or outputs array: the file's role, path, size and,
// with `checksum`, its SHA-256 — from `digest` when given (a caller that has
// the file's digest already, or has it taken meanwhile), else read here.
// `digest` returns "" for a file it cannot read, as sha256_file does.
using FileDigest = std::function<std::string(const std::string& path)>;
void add_file_record(JsonWriter& json, const std::string& role, const std::string& path,
                     bool checksum, const FileDigest& digest = nullptr);

// The summary as an object under `key`.
void add_accuracy_record(JsonWriter& json, const char* key, const AccuracySummary& summary);

// One element of a sketches array: the sketch's name ("pcsa", "fm", "hll"
// ...), its kind, its parameters and standard error as the sketch table says
// (sketch/sketch_family.h) and, when given, its accuracy.
void add_sketch_record(JsonWriter& json, const SketchParams& params,
                       const AccuracySummary* summary);

// One element of an experiment record's files array: a file of the run's
// directory, its size and SHA-256.
struct RecordedFile {
  std::string name;  // without the directory
  long long bytes = -1;
  std::string sha256;
};

// Reads the files array of the run record at `path` (as this program writes
// it). False with *message when the record cannot be read or holds no such
// array; an empty array is read as such.
bool read_recorded_files(const std::string& path, std::vector<RecordedFile>* files,
                         std::string* message);

// The program's version ("0.1.0").
// One timed stage of a run (the experiments' stage table).
struct StageTiming {
  std::string name;
  double seconds = 0.0;
  std::uint32_t seed = 0;  // the random source's state when the stage began
  bool draws = false;      // whether the stage drew from the random source
};

// The stage table's lines: per stage "  NAME  SECONDS s" (with "   (seed S)"
// for a stage that drew), then the total and an empty line.
std::string format_stage_timings(const std::vector<StageTiming>& timings);

// The record's "stages" array (name, seconds, the seed of a stage that drew)
// and then its "seconds", the total.
void add_stage_records(JsonWriter& json, const std::vector<StageTiming>& timings);

const char* program_version();

}  // namespace stsketch

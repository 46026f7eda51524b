// The compiled half of the Python package `stsketch` (python/stsketch/ holds
// the rest): the signature set and the R*-tree over numpy arrays, the
// readers of the text formats and sidecars, and the commands run in this
// process. Every long call releases the GIL; the library's stsketch::Error
// comes out as stsketch.Error (stsketch.UsageError for a usage error) with
// the library's message, bad arguments as ValueError. The library's fixed
// texts go nowhere, except while a command runs: then to standard output, as
// the command line shows them.

#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "base/report.h"
#include "base/temporaries.h"
#include "base/text_sink.h"
#include "cli/command_table.h"
#include "formats/id_map.h"
#include "formats/region_file.h"
#include "formats/time_buckets.h"
#include "formats/universe_mapping.h"
#include "rtree/rtree.h"
#include "signature/index_file.h"
#include "signature/region_table.h"
#include "signature/signature_meta.h"
#include "signature/signature_set.h"
#include "sketch/sketch_family.h"
#include "sketch/sketch_params.h"
#include "workload/query_file.h"
#include "workload/real_query.h"

namespace py = pybind11;

namespace stsketch {
namespace {

// A fault of a file or of the library, raised as stsketch.Error.
struct LibraryFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A bad argument, raised as ValueError.
struct BadArgument : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

template <typename T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The length of a one-dimensional argument (a scalar counts as one value).
py::ssize_t length_of(const py::array& values, const char* name) {
  if (values.ndim() == 0) return 1;
  if (values.ndim() != 1) {
    throw BadArgument(std::string(name) + " must be one-dimensional, not of " +
                      std::to_string(values.ndim()) + " dimensions");
  }
  return values.shape(0);
}

template <typename T>
void refuse_nan(const T* values, py::ssize_t count, const char* name) {
  for (py::ssize_t i = 0; i < count; ++i) {
    if (std::isnan(values[i])) {
      throw BadArgument(std::string(name) + "[" + std::to_string(i) + "] is NaN");
    }
  }
}

// Runs work(from, to) over [0, count) in `threads` consecutive shares (0:
// one per core; no more than one per 256 items), the first on this thread.
// A share that throws ends its own share; the first fault is rethrown here
// once every share is done.
template <typename Work>
void in_parts(std::size_t count, int threads, const Work& work) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = static_cast<int>(std::min<std::size_t>(threads, std::max<std::size_t>(1, count / 256)));
  const std::size_t share = (count + threads - 1) / threads;
  std::vector<std::exception_ptr> faults(threads);
  auto guarded = [&](int t) {
    try {
      const std::size_t from = std::min(count, t * share);
      work(from, std::min(count, from + share));
    } catch (...) {
      faults[t] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(guarded, t);
  guarded(0);
  for (std::thread& thread : pool) thread.join();
  for (const std::exception_ptr& fault : faults) {
    if (fault) std::rethrow_exception(fault);
  }
}

// A table of `rows` rows of `columns` values (a single row may come as a
// one-dimensional array), checked for its shape and for NaN.
Array<float> rows_of(const py::object& object, py::ssize_t columns, const char* name) {
  Array<float> values = Array<float>::ensure(object);
  if (!values) throw BadArgument(std::string(name) + " must be an array of numbers");
  if (values.ndim() == 1 && values.shape(0) == columns) {
    values = values.reshape(std::vector<py::ssize_t>{1, columns});
  }
  if (values.ndim() != 2 || values.shape(1) != columns) {
    std::ostringstream shape;
    for (py::ssize_t d = 0; d < values.ndim(); ++d) shape << (d ? ", " : "") << values.shape(d);
    throw BadArgument(std::string(name) + " must have shape (n, " + std::to_string(columns) +
                      "), not (" + shape.str() + ")");
  }
  refuse_nan(values.data(), values.size(), name);
  return values;
}

// ---------------------------------------------------------------------------
// Readers.

struct Regions {
  std::vector<int> ids;
  std::vector<float> bounds;  // 2 * dims a region
};

Regions read_regions_file(const std::string& path, int dims, bool ids_in_sequence) {
  if (dims < 1) throw BadArgument("dims must be at least 1, not " + std::to_string(dims));
  RegionFileReader reader(path, dims, ids_in_sequence);
  if (!reader.is_open()) throw LibraryFault("could not open the region file " + path);
  Regions regions;
  std::vector<float> bounds(2 * static_cast<std::size_t>(dims));
  for (;;) {
    int id = 0;
    const RegionFileReader::Status status = reader.next(&id, bounds.data());
    if (status == RegionFileReader::Status::kEnd) break;
    if (status != RegionFileReader::Status::kRecord) throw LibraryFault(reader.message());
    regions.ids.push_back(id);
    regions.bounds.insert(regions.bounds.end(), bounds.begin(), bounds.end());
  }
  return regions;
}

template <typename T>
py::array_t<T> to_array(std::vector<T> values, std::vector<py::ssize_t> shape) {
  auto* held = new std::vector<T>(std::move(values));
  py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, held->data(), owner);
}

py::tuple py_read_regions(const std::string& path, int dims) {
  Regions regions;
  {
    py::gil_scoped_release release;
    regions = read_regions_file(path, dims, false);
  }
  const auto count = static_cast<py::ssize_t>(regions.ids.size());
  return py::make_tuple(to_array(std::move(regions.ids), {count}),
                        to_array(std::move(regions.bounds), {count, 2 * dims}));
}

py::dict py_read_queries(const std::string& path) {
  std::vector<float> rects, first, last;
  std::vector<int> answer;
  {
    py::gil_scoped_release release;
    QueryFileReader reader(path);
    if (!reader.is_open()) throw LibraryFault("could not open the query file " + path);
    Query query;
    for (;;) {
      const QueryFileReader::Status status = reader.next(&query);
      if (status == QueryFileReader::Status::kEnd) break;
      if (status == QueryFileReader::Status::kMalformed) throw LibraryFault(reader.message());
      rects.insert(rects.end(), query.rect, query.rect + 4);
      first.push_back(query.first);
      last.push_back(query.last);
      answer.push_back(query.answer);
    }
  }
  const auto count = static_cast<py::ssize_t>(answer.size());
  std::vector<std::vector<float>> columns(4, std::vector<float>(answer.size()));
  for (std::size_t q = 0; q < answer.size(); ++q) {
    for (int k = 0; k < 4; ++k) columns[k][q] = rects[4 * q + k];
  }
  py::dict out;
  const char* names[] = {"x_low", "x_high", "y_low", "y_high"};
  for (int k = 0; k < 4; ++k) out[names[k]] = to_array(std::move(columns[k]), {count});
  out["first"] = to_array(std::move(first), {count});
  out["last"] = to_array(std::move(last), {count});
  out["answer"] = to_array(std::move(answer), {count});
  return out;
}

std::vector<RealQuery> read_real_query_file(const std::string& path, const std::string& crs) {
  std::vector<RealQuery> queries;
  std::string message;
  if (!read_real_queries(path, crs, &queries, &message)) throw LibraryFault(message);
  return queries;
}

py::dict py_read_real_queries(const std::string& path) {
  std::vector<RealQuery> queries;
  {
    py::gil_scoped_release release;
    queries = read_real_query_file(path, "");
  }
  const auto count = static_cast<py::ssize_t>(queries.size());
  std::vector<std::vector<double>> bounds(4, std::vector<double>(queries.size()));
  py::list from, to;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    for (int k = 0; k < 4; ++k) bounds[k][q] = queries[q].bounds[k];
    from.append(queries[q].from);
    to.append(queries[q].to);
  }
  py::dict out;
  const char* names[] = {"x_low", "x_high", "y_low", "y_high"};
  for (int k = 0; k < 4; ++k) out[names[k]] = to_array(std::move(bounds[k]), {count});
  out["from"] = from;
  out["to"] = to;
  return out;
}

py::tuple py_read_id_map(const std::string& path) {
  IdMap map;
  std::string message;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = read_id_map(path, &map, &message);
  }
  if (!ok) throw LibraryFault(message);
  py::list sources, names;
  for (const IdMapEntry& entry : map.entries) {
    sources.append(entry.source);
    names.append(entry.name);
  }
  return py::make_tuple(map.kind, sources, names);
}

UniverseMapping read_mapping(const std::string& path) {
  UniverseMapping mapping;
  std::string message;
  if (!read_universe_mapping(path, &mapping, &message)) throw LibraryFault(message);
  return mapping;
}

py::dict mapping_dict(const UniverseMapping& mapping) {
  py::dict out;
  out["minimum"] = mapping.minimum;
  out["extent"] = mapping.extent;
  out["side"] = mapping.side;
  out["crs"] = mapping.crs.empty() ? py::object(py::none()) : py::object(py::str(mapping.crs));
  return out;
}

py::dict sketch_dict(const SketchParams& params) {
  py::dict out;
  out["sketch"] = sketch_name(params.kind);
  // The kind's parameters under their sidecar keys (sketch/sketch_family.h).
  for (const SketchParameter& parameter : sketch_family(params.kind).parameters) {
    const std::uint64_t value = parameter.get(params);
    switch (parameter.type) {
      case ParameterType::kFlag:
        out[parameter.key] = value != 0;
        break;
      case ParameterType::kInteger:
        out[parameter.key] = static_cast<std::int64_t>(value);
        break;
      case ParameterType::kUnsigned:
        out[parameter.key] = value;
        break;
    }
  }
  return out;
}

py::object py_read_signature_meta(const std::string& signature_path) {
  SignatureMeta meta;
  std::string message;
  const SignatureMetaStatus status = read_signature_meta(signature_path, &meta, &message);
  if (status == SignatureMetaStatus::kAbsent) return py::none();
  if (status == SignatureMetaStatus::kDamaged) throw LibraryFault(message);
  py::dict out = sketch_dict(sketch_of(meta));
  out["bulk"] = meta.bulk;
  if (!meta.stream.empty()) out["stream"] = meta.stream;
  if (meta.stream_bytes >= 0) out["stream_bytes"] = meta.stream_bytes;
  for (const auto& [key, value] : meta.extra) out[py::str(key)] = value;
  return out;
}

// ---------------------------------------------------------------------------
// The signature set.

class PySignatureSet {
 public:
  // Opens the signature file `path` through its sidecar (a file without one
  // is read as PCSA signatures of `n` x `bitlen`) over the regions of the
  // region file `regions` (ids 0, 1, ...), and indexes it.
  // The stream's time buckets come from `times`, else from beside the stream
  // that the sidecar names, as `estimate --bbox` finds them.
  //
  // An index file (index_file.h) answers in place of the records: `index`
  // when given, else `path` itself when it names one (FILE.idx of the
  // signature file FILE), else FILE.idx when it is there and `index` is not
  // "-", as evaluate finds it. One that does not fit the signature file, the
  // regions or the sketch is refused with the command that rebuilds it.
  PySignatureSet(const std::string& given_path, const std::string& regions, bool aggregate, int n,
                 int bitlen, bool pcsa, const std::string& times, const std::string& index)
      : path_(given_path), regions_path_(regions) {
    py::gil_scoped_release release;
    std::string index_path = index == "-" ? "" : index;
    const std::string suffix = ".idx";
    if (index_path.empty() && path_.size() > suffix.size() &&
        path_.compare(path_.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        signature_file_is_index(path_)) {
      index_path = path_;
      path_ = path_.substr(0, path_.size() - suffix.size());
    }
    std::error_code missing;
    if (index_path.empty() && index != "-" &&
        std::filesystem::exists(index_file_path(path_), missing)) {
      index_path = index_file_path(path_);
    }
    const std::string& path = path_;
    SignatureMeta meta;
    std::string message;
    switch (read_signature_meta(path, &meta, &message)) {
      case SignatureMetaStatus::kDamaged:
        throw LibraryFault(message);
      case SignatureMetaStatus::kRead:
        params_ = sketch_of(meta);
        if (times.empty() && !meta.stream.empty() &&
            std::ifstream(time_buckets_path(meta.stream)).good()) {
          times_path_ = time_buckets_path(meta.stream);
        }
        break;
      case SignatureMetaStatus::kAbsent:
        params_ = pcsa_sketch(n, bitlen, pcsa);
        break;
    }
    const std::string problem = sketch_parameter_problem(params_);
    if (!problem.empty()) throw LibraryFault(path + ": " + problem);
    Regions read = read_regions_file(regions, 2, true);
    regions_ = std::make_unique<RegionTable>(std::move(read.bounds));
    set_ = std::make_unique<SignatureSet>(params_);
    if (!index_path.empty()) {
      std::string problem;
      std::unique_ptr<IndexFile> file =
          IndexFile::open(index_path, path, regions, *regions_, params_, &problem);
      if (file == nullptr) throw LibraryFault(problem);
      set_->use_index_file(std::move(file));
      index_path_ = index_path;
    } else {
      if (!set_->load(path, regions_->size())) throw LibraryFault(set_->message());
      set_->build_index(*regions_, aggregate);
    }
    const std::string norm = universe_mapping_path(regions);
    if (std::ifstream(norm).good()) mapping_ = read_mapping(norm);
    if (!times.empty()) times_path_ = times;
    if (!times_path_.empty()) {
      TimeBuckets buckets;
      if (!read_time_buckets(times_path_, &buckets, &message)) throw LibraryFault(message);
      buckets_ = buckets;
    }
  }

  // Estimates of the queries (x_low[q], x_high[q], y_low[q], y_high[q],
  // first[q], last[q]; a scalar for every q), each as `stsketch evaluate` gives it, with the band
  // of k standard errors around it. With `real_units` the rectangles are in
  // the source coordinates of the regions and mapped through their .norm,
  // and first and last are instants in epoch seconds mapped through the
  // stream's time buckets when it has them (else its timestamps): each query
  // as `stsketch estimate --bbox` maps it (workload/real_query.h).
  py::tuple estimate(const py::object& x_low, const py::object& x_high, const py::object& y_low,
                     const py::object& y_high, const py::object& first, const py::object& last,
                     int k, bool real_units, int threads) const {
    if (k < 1 || k > 3) throw BadArgument("k must be 1, 2 or 3, not " + std::to_string(k));
    if (real_units && !mapping_) throw BadArgument(no_mapping());
    const char* names[] = {"x_low", "x_high", "y_low", "y_high", "first", "last"};
    const py::object objects[] = {x_low, x_high, y_low, y_high, first, last};
    // A scalar stands for the same value in every query.
    std::vector<Array<double>> columns;
    py::ssize_t count = -1;
    int counted = -1;  // the column that set count
    py::ssize_t stride[6];
    for (int c = 0; c < 6; ++c) {
      Array<double> column = Array<double>::ensure(objects[c]);
      if (!column) throw BadArgument(std::string(names[c]) + " must be an array of numbers");
      const py::ssize_t length = length_of(column, names[c]);
      stride[c] = column.ndim() == 0 ? 0 : 1;
      if (stride[c] == 1 && count >= 0 && length != count) {
        throw BadArgument(std::string("the query arrays differ in length: ") + names[counted] +
                          " has " + std::to_string(count) + ", " + names[c] + " has " +
                          std::to_string(length));
      }
      if (stride[c] == 1 && count < 0) {
        count = length;
        counted = c;
      }
      refuse_nan(column.data(), length, names[c]);
      columns.push_back(std::move(column));
    }
    if (count < 0) count = 1;
    std::vector<double> estimates(count), lower(count), upper(count);
    {
      py::gil_scoped_release release;
      std::shared_lock<std::shared_mutex> in_use(use_);
      require_open();
      const double* c[6];
      for (int i = 0; i < 6; ++i) c[i] = columns[i].data();
      in_parts(static_cast<std::size_t>(count), threads, [&](std::size_t from, std::size_t to) {
        for (std::size_t q = from; q < to; ++q) {
          double value[6];
          for (int i = 0; i < 6; ++i) value[i] = c[i][q * stride[i]];
          float query[4];
          float interval[2];
          if (real_units) {
            universe_query(value, q, query, interval);
          } else {
            for (int b = 0; b < 4; ++b) query[b] = static_cast<float>(value[b]);
            interval[0] = static_cast<float>(value[4]);
            interval[1] = static_cast<float>(value[5]);
          }
          const float estimate =
              static_cast<float>(set_->estimate(*regions_, query, interval[0], interval[1]));
          const ErrorBand band = sketch_bounds(params_, estimate, k);
          estimates[q] = estimate;
          lower[q] = band.lower;
          upper[q] = band.upper;
        }
      });
    }
    return py::make_tuple(to_array(std::move(estimates), {count}),
                          to_array(std::move(lower), {count}), to_array(std::move(upper), {count}));
  }

  // Estimates of the queries of a real query file (workload/real_query.h),
  // its rectangles in `crs` (empty: the regions' own), each mapped as
  // `evaluate --queries-real` maps it.
  py::tuple estimate_real_file(const std::string& path, const std::string& crs, int k) const {
    if (k < 1 || k > 3) throw BadArgument("k must be 1, 2 or 3, not " + std::to_string(k));
    std::vector<double> estimates, lower, upper;
    {
      py::gil_scoped_release release;
      std::shared_lock<std::shared_mutex> in_use(use_);
      require_open();
      if (!mapping_) throw BadArgument(no_mapping());
      const std::vector<RealQuery> queries = read_real_query_file(path, crs);
      const double rse = params_.relative_standard_error();
      for (std::size_t q = 0; q < queries.size(); ++q) {
        UniverseQuery universe;
        std::string message;
        if (!map_real_query(queries[q], *mapping_, buckets_ ? &*buckets_ : nullptr, nullptr,
                            &universe, &message)) {
          throw LibraryFault(path + ": query " + std::to_string(q) + ": " + message);
        }
        const float estimate = static_cast<float>(
            set_->estimate(*regions_, universe.bounds, universe.interval[0], universe.interval[1]));
        const ErrorBand band = error_band(estimate, rse, k);
        estimates.push_back(estimate);
        lower.push_back(band.lower);
        upper.push_back(band.upper);
      }
    }
    const auto count = static_cast<py::ssize_t>(estimates.size());
    return py::make_tuple(to_array(std::move(estimates), {count}),
                          to_array(std::move(lower), {count}), to_array(std::move(upper), {count}));
  }

  // Waits for the calls running on other threads.
  void close() {
    py::gil_scoped_release release;
    std::unique_lock<std::shared_mutex> alone(use_);
    set_.reset();
    regions_.reset();
  }
  bool closed() const {
    std::shared_lock<std::shared_mutex> in_use(use_);
    return set_ == nullptr;
  }
  std::size_t size() const {
    std::shared_lock<std::shared_mutex> in_use(use_);
    require_open();
    return set_->size();
  }
  int region_count() const {
    std::shared_lock<std::shared_mutex> in_use(use_);
    require_open();
    return regions_->size();
  }
  py::dict sketch() const { return sketch_dict(params_); }
  double relative_standard_error() const { return params_.relative_standard_error(); }
  py::object mapping() const { return mapping_ ? py::object(mapping_dict(*mapping_)) : py::none(); }
  // The index file answering, or None.
  py::object index() const {
    return index_path_.empty() ? py::object(py::none()) : py::object(py::str(index_path_));
  }
  // The stream's time buckets file, or None.
  py::object times() const {
    return times_path_.empty() ? py::object(py::none()) : py::object(py::str(times_path_));
  }
  const std::string& path() const { return path_; }
  const std::string& regions_path() const { return regions_path_; }

 private:
  void require_open() const {
    if (set_ == nullptr) throw BadArgument("the SignatureSet of " + path_ + " is closed");
  }

  // Whether `path` begins as an index file does (its magic number).
  static bool signature_file_is_index(const std::string& path) {
    char magic[8] = {};
    std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
    return std::string(magic, sizeof magic) == "STSKIDX\n";
  }

  std::string no_mapping() const {
    return "real units need the regions' mapping " + universe_mapping_path(regions_path_) +
           ", which is not there";
  }

  // Query `q` of real units (value: the six columns) in the universe.
  void universe_query(const double* value, std::size_t q, float* query, float* interval) const {
    RealQuery real;
    std::copy(value, value + 4, real.bounds);
    real.from = time_text(value[4]);
    real.to = time_text(value[5]);
    UniverseQuery universe;
    std::string message;
    if (!map_real_query(real, *mapping_, buckets_ ? &*buckets_ : nullptr, nullptr, &universe,
                        &message)) {
      throw BadArgument("query " + std::to_string(q) + ": " + message);
    }
    std::copy(universe.bounds, universe.bounds + 4, query);
    std::copy(universe.interval, universe.interval + 2, interval);
  }

  // A time as the command line would give it: decimal, without an exponent.
  static std::string time_text(double value) {
    char text[400];
    return std::string(
        text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr);
  }

  std::string path_;
  std::string regions_path_;
  SketchParams params_;
  std::unique_ptr<RegionTable> regions_;
  std::unique_ptr<SignatureSet> set_;
  std::optional<UniverseMapping> mapping_;
  std::string times_path_;
  std::optional<TimeBuckets> buckets_;
  std::string index_path_;  // empty: the records loaded and indexed here
  // Shared by the calls that run without the GIL, taken alone by close().
  mutable std::shared_mutex use_;
};

// ---------------------------------------------------------------------------
// The R*-tree.

class PyRTree {
 public:
  // Opens the tree file `path` for reading.
  explicit PyRTree(const std::string& path) : path_(path) {
    py::gil_scoped_release release;
    tree_ = std::make_unique<RTree>(path.c_str(), nullptr, true, true);
  }

  // Builds a tree by inserting the objects ids[k] with bounds[k] (lower and
  // upper bound per dimension), into `path` or, empty, into an unnamed file.
  static std::unique_ptr<PyRTree> from_arrays(const py::object& ids_object,
                                              const py::object& bounds_object, int dims,
                                              const std::string& path, int block_length) {
    if (dims < 1) throw BadArgument("dims must be at least 1, not " + std::to_string(dims));
    if (block_length < 8 || block_length > kMaxBlockLength) {
      throw BadArgument("block_length must lie in [8, " + std::to_string(kMaxBlockLength) +
                        "], not " + std::to_string(block_length));
    }
    Array<int> ids = Array<int>::ensure(ids_object);
    if (!ids) throw BadArgument("ids must be an array of integers");
    const py::ssize_t count = length_of(ids, "ids");
    Array<float> bounds = rows_of(bounds_object, 2 * dims, "bounds");
    if (bounds.shape(0) != count) {
      throw BadArgument("ids and bounds differ in length: ids has " + std::to_string(count) +
                        ", bounds has " + std::to_string(bounds.shape(0)));
    }
    auto tree = std::unique_ptr<PyRTree>(new PyRTree());
    tree->path_ = path;
    {
      py::gil_scoped_release release;
      tree->tree_ = std::make_unique<RTree>(
          std::span<const int>(ids.data(), static_cast<std::size_t>(count)),
          std::span<const float>(bounds.data(), static_cast<std::size_t>(bounds.size())), path,
          block_length, nullptr, dims);
    }
    return tree;
  }

  // The nearest object's id for each point (a row of dims coordinates), on
  // `threads` threads (0: one per core).
  py::array_t<int> nearest(const py::object& points_object, int threads) {
    const int dims = this->dims();
    Array<float> points = rows_of(points_object, dims, "points");
    const auto count = static_cast<std::size_t>(points.shape(0));
    std::vector<int> ids(count, -1);
    {
      py::gil_scoped_release release;
      // Searches without a cache change nothing: any number run at once.
      std::shared_lock<std::shared_mutex> in_use(use_);
      require_open();
      const float* data = points.data();
      const RTree& tree = *tree_;
      in_parts(count, threads, [&](std::size_t from, std::size_t to) {
        std::unique_ptr<SearchScratch> scratch = tree.make_scratch();
        for (std::size_t q = from; q < to; ++q) {
          tree.nearest_object(data + q * dims, &ids[q], *scratch);
        }
      });
    }
    return to_array(std::move(ids), {static_cast<py::ssize_t>(count)});
  }

  // The ids of the objects meeting each rectangle (a row of lower and upper
  // bound per dimension), one array per rectangle in the tree's walk order.
  py::list range(const py::object& rects_object) {
    const int dims = this->dims();
    Array<float> rects = rows_of(rects_object, 2 * dims, "rects");
    const auto count = static_cast<std::size_t>(rects.shape(0));
    std::vector<int> ids;
    std::vector<std::size_t> starts(count + 1, 0);
    {
      py::gil_scoped_release release;
      // A range walk keeps its marks in the tree: one at a time.
      std::unique_lock<std::shared_mutex> alone(use_);
      require_open();
      for (std::size_t q = 0; q < count; ++q) {
        tree_->range_search(rects.data() + q * 2 * dims, &ids);
        starts[q + 1] = ids.size();
      }
    }
    py::list out;
    for (std::size_t q = 0; q < count; ++q) {
      std::vector<int> part(ids.begin() + starts[q], ids.begin() + starts[q + 1]);
      const auto length = static_cast<py::ssize_t>(part.size());
      out.append(to_array(std::move(part), {length}));
    }
    return out;
  }

  std::string check() {
    py::gil_scoped_release release;
    std::unique_lock<std::shared_mutex> alone(use_);
    require_open();
    return tree_->check_invariants();
  }
  // Waits for the calls running on other threads.
  void close() {
    py::gil_scoped_release release;
    std::unique_lock<std::shared_mutex> alone(use_);
    tree_.reset();
  }
  bool closed() const {
    std::shared_lock<std::shared_mutex> in_use(use_);
    return tree_ == nullptr;
  }
  int size() const {
    std::shared_lock<std::shared_mutex> in_use(use_);
    require_open();
    return tree_->object_count();
  }
  int dims() const {
    std::shared_lock<std::shared_mutex> in_use(use_);
    require_open();
    return tree_->dimensions();
  }
  const std::string& path() const { return path_; }

 private:
  PyRTree() = default;
  void require_open() const {
    if (tree_ == nullptr) {
      throw BadArgument("the RTree" + (path_.empty() ? std::string() : " of " + path_) +
                        " is closed");
    }
  }

  std::string path_;
  std::unique_ptr<RTree> tree_;
  // Shared by the nearest searches, taken alone by the range walks, the
  // check and close().
  mutable std::shared_mutex use_;
};

// ---------------------------------------------------------------------------
// Commands in this process.

// The Python callable that receives progress while a command runs, called
// with the GIL at most every 50 ms (and for the last unit).
struct ProgressRelay {
  std::mutex mutex;
  py::object callback;
  std::chrono::steady_clock::time_point last{};
  bool failed = false;
  py::object error;  // the callback's first exception, raised after the command
};
ProgressRelay* relay = nullptr;

void relay_progress(long long done, long long total) {
  ProgressRelay* r = relay;
  if (r == nullptr) return;
  std::lock_guard<std::mutex> lock(r->mutex);
  const auto now = std::chrono::steady_clock::now();
  if (r->failed || (now - r->last < std::chrono::milliseconds(50) && done != total)) return;
  r->last = now;
  py::gil_scoped_acquire acquire;
  try {
    r->callback(done, total);
  } catch (py::error_already_set& e) {
    r->failed = true;
    r->error = e.value();
  }
}

// Standard output or error sent into a temporary file while a command runs.
// Should the command end the process, what it wrote is copied back to the
// real stream on the way out (an exit handler), so that its message is seen.
class CapturedStream;
CapturedStream* captured[2] = {nullptr, nullptr};
void release_captured_streams();

class CapturedStream {
 public:
  CapturedStream(int fd, std::FILE* stream) : fd_(fd), stream_(stream) {
    static const bool registered = std::atexit(release_captured_streams) == 0;
    (void)registered;
    std::string pattern = scratch_directory() + "/stsketch-python-XXXXXX";
    std::fflush(stream_);
    file_ = mkstemp(pattern.data());
    if (file_ < 0) return;
    unlink(pattern.c_str());
    saved_ = dup(fd_);
    dup2(file_, fd_);
    captured[fd_ == STDOUT_FILENO ? 0 : 1] = this;
  }
  ~CapturedStream() { restore(); }
  // Puts the stream back and returns what was written to it.
  std::string restore() {
    if (saved_ < 0) return "";
    captured[fd_ == STDOUT_FILENO ? 0 : 1] = nullptr;
    std::fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    std::string text;
    lseek(file_, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t got; (got = read(file_, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(file_);
    return text;
  }

 private:
  int fd_;
  std::FILE* stream_;
  int file_ = -1;
  int saved_ = -1;
};

void release_captured_streams() {
  for (int i = 0; i < 2; ++i) {
    if (captured[i] == nullptr) continue;
    const std::string text = captured[i]->restore();
    std::fwrite(text.data(), 1, text.size(), i == 0 ? stdout : stderr);
    std::fflush(i == 0 ? stdout : stderr);
  }
}

py::list command_names() {
  py::list names;
  for (const Command* c = commands_begin(); c != commands_end(); ++c) names.append(c->name);
  return names;
}

// Runs the command `name` with `args` (the options after its name) as
// `stsketch NAME ARGS...` would, here; returns (status, standard output,
// standard error). With `capture` false the command writes to the process's
// own streams and the texts are empty.
py::tuple run_command(const std::string& name, const std::vector<std::string>& args,
                      const py::object& progress, bool capture) {
  const Command* command = nullptr;
  for (const Command* c = commands_begin(); c != commands_end(); ++c) {
    if (name == c->name) command = c;
  }
  if (command == nullptr) throw BadArgument("no command " + name);
  std::vector<std::string> words = {"stsketch", name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  ProgressRelay own;
  own.callback = progress;
  ProgressCallback before = nullptr;
  if (!progress.is_none()) {
    relay = &own;
    before = set_progress_callback(relay_progress);
  }
  int status = 0;
  std::string out, err;
  std::exception_ptr fault;
  {
    py::gil_scoped_release release;
    // The command's fixed texts go to standard output, as the program's do.
    ScopedTextSink texts(&standard_output_sink());
    std::optional<CapturedStream> out_stream, err_stream;
    if (capture) {
      out_stream.emplace(STDOUT_FILENO, stdout);
      err_stream.emplace(STDERR_FILENO, stderr);
    }
    try {
      ScopedTextSink texts(&standard_output_sink());
      status = command->run(static_cast<int>(words.size()), argv.data());
    } catch (...) {
      fault = std::current_exception();
    }
    if (capture) {
      out = out_stream->restore();
      err = err_stream->restore();
    }
  }
  if (!progress.is_none()) {
    set_progress_callback(before);
    relay = nullptr;
  }
  if (fault) std::rethrow_exception(fault);
  if (own.failed) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(own.error.ptr())), own.error.ptr());
    throw py::error_already_set();
  }
  return py::make_tuple(status, py::bytes(out), py::bytes(err));
}

}  // namespace
}  // namespace stsketch

PYBIND11_MODULE(_stsketch, m) {
  using namespace stsketch;
  // The stages' messages read as they do from the command line.
  set_program_name("stsketch");
  m.doc() = "The compiled part of the stsketch package (use `import stsketch`).";

  static py::exception<LibraryFault> error(m, "Error", PyExc_RuntimeError);
  static py::exception<Error> usage_error(m, "UsageError", error.ptr());
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Error& e) {
      if (e.is_usage_error()) {
        usage_error(e.message().c_str());
      } else {
        error(e.message().c_str());
      }
    } catch (const LibraryFault& e) {
      error(e.what());
    } catch (const BadArgument& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  py::class_<PySignatureSet>(m, "SignatureSet")
      .def(py::init<const std::string&, const std::string&, bool, int, int, bool,
                    const std::string&, const std::string&>(),
           py::arg("path"), py::arg("regions"), py::arg("aggregate") = false, py::arg("n") = 16,
           py::arg("bitlen") = 24, py::arg("pcsa") = true, py::arg("times") = "",
           py::arg("index") = "")
      .def("estimate", &PySignatureSet::estimate, py::arg("x_low"), py::arg("x_high"),
           py::arg("y_low"), py::arg("y_high"), py::arg("first"), py::arg("last"), py::arg("k") = 1,
           py::arg("real_units") = false, py::arg("threads") = 1)
      .def("estimate_real_file", &PySignatureSet::estimate_real_file, py::arg("path"),
           py::arg("crs") = "", py::arg("k") = 1)
      .def("close", &PySignatureSet::close)
      .def_property_readonly("closed", &PySignatureSet::closed)
      .def_property_readonly("size", &PySignatureSet::size)
      .def_property_readonly("region_count", &PySignatureSet::region_count)
      .def_property_readonly("sketch", &PySignatureSet::sketch)
      .def_property_readonly("relative_standard_error", &PySignatureSet::relative_standard_error)
      .def_property_readonly("mapping", &PySignatureSet::mapping)
      .def_property_readonly("times", &PySignatureSet::times)
      .def_property_readonly("index", &PySignatureSet::index)
      .def_property_readonly("path", &PySignatureSet::path)
      .def_property_readonly("regions_path", &PySignatureSet::regions_path);

  py::class_<PyRTree>(m, "RTree")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def_static("from_arrays", &PyRTree::from_arrays, py::arg("ids"), py::arg("bounds"),
                  py::arg("dims") = 2, py::arg("path") = "", py::arg("block_length") = 1024)
      .def("nearest", &PyRTree::nearest, py::arg("points"), py::arg("threads") = 1)
      .def("range", &PyRTree::range, py::arg("rects"))
      .def("check", &PyRTree::check)
      .def("close", &PyRTree::close)
      .def_property_readonly("closed", &PyRTree::closed)
      .def_property_readonly("size", &PyRTree::size)
      .def_property_readonly("dims", &PyRTree::dims)
      .def_property_readonly("path", &PyRTree::path);

  m.def("read_regions", &py_read_regions, py::arg("path"), py::arg("dims") = 2);
  m.def("read_queries", &py_read_queries, py::arg("path"));
  m.def("read_id_map", &py_read_id_map, py::arg("path"));
  m.def("read_real_queries", &py_read_real_queries, py::arg("path"));
  m.def(
      "read_universe_mapping",
      [](const std::string& path) { return mapping_dict(read_mapping(path)); }, py::arg("path"));
  m.def("read_signature_meta", &py_read_signature_meta, py::arg("signature_path"));
  m.def("command_names", &command_names);
  m.def("run_command", &run_command, py::arg("name"), py::arg("args"),
        py::arg("progress") = py::none(), py::arg("capture") = true);
}

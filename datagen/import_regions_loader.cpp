// import_regions in a build with GDAL: it loads the GDAL reader module
// (datagen/import_regions_module.h) the first time it is asked to read, so
// that the program starts without GDAL. The module is looked for beside the
// executable (the build tree), then in STSKETCH_MODULE_DIR, relative to the
// executable's folder (the installed tree: bin/ -> lib/stsketch/), then beside
// the shared object that holds the loader (the Python package).

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/report.h"
#include "base/text_sink.h"
#include "datagen/gdal_crs.h"
#include "datagen/import_regions.h"
#include "datagen/import_regions_module.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

using ReadSourceBoxes = decltype(&stsketch_read_source_boxes);
using TransformPoints = decltype(&stsketch_transform_points);
using ReadPointLayer = decltype(&stsketch_read_point_layer);

// The module's entry points; both nullptr when it does not load.
struct Module {
  // The module header's declarations give the pointer types through decltype, so a changed
  // signature there carries over to the casts in load_module. That function fills all three
  // pointers or none, and its callers therefore test only the one they need.
  ReadSourceBoxes read_source_boxes = nullptr;
  TransformPoints transform_points = nullptr;
  ReadPointLayer read_point_layer = nullptr;
};

// Only import_regions reports this way; the other entry points hand their reason back as a string
// or through *message.
[[noreturn]] void fail(const std::string& message) {
  throw Error(("import-regions: " + message + "\n"));
}

// The module's entry points, or none with *problem saying why they are not
// there. Loaded once; never unloaded (GDAL keeps its drivers registered).
Module load_module(std::string* problem) {
  // Static like the entry itself: the search runs once, but each later caller must still get the
  // reason for its failure.
  static std::string why;
  // The initialiser runs on the first call, and the language makes concurrent first callers wait
  // for it. A failure is kept as well, so a module put in place later is seen only after a
  // restart.
  static const Module entry = []() -> Module {
    std::error_code ec;
    const fs::path exe_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    // An unknown folder must stop the search here, since relative candidates would be resolved
    // against the working directory and could load some other file.
    if (ec || exe_dir.is_relative()) {
      why = "the GDAL reader " STSKETCH_MODULE_FILE
            " is not found: the executable's folder is "
            "unknown (/proc/self/exe)";
      return {};
    }
    // Beside the shared object that holds this code, too, when it is not the
    // executable (the Python package's module, which ships the reader).
    fs::path holder_dir = exe_dir;
    Dl_info info;
    // The address of this very function tells which loaded object holds it. The name can be
    // relative, for instance for a program started by a relative path; the executable's folder is
    // then kept.
    if (dladdr(reinterpret_cast<void*>(&load_module), &info) != 0 && info.dli_fname != nullptr &&
        fs::path(info.dli_fname).is_absolute()) {
      holder_dir = fs::path(info.dli_fname).parent_path();
    }
    // The order is the precedence, because the first file that exists decides the outcome. With
    // the executable in /opt/s/bin and a module folder of ../lib/stsketch, the second candidate is
    // /opt/s/lib/stsketch. Outside a separate shared object the third usually repeats the first.
    const fs::path candidates[] = {exe_dir / STSKETCH_MODULE_FILE,
                                   exe_dir / STSKETCH_MODULE_DIR / STSKETCH_MODULE_FILE,
                                   holder_dir / STSKETCH_MODULE_FILE,
                                   // stsketch-mpi in the build tree: beside stsketch
                                   exe_dir / ".." / "driver" / STSKETCH_MODULE_FILE};
    for (const fs::path& candidate : candidates) {
      // With the error code passed, a folder that cannot be examined counts as a miss instead of
      // throwing.
      if (!fs::exists(candidate, ec)) continue;
      const std::string path = candidate.lexically_normal().string();
      // RTLD_LOCAL keeps the symbols of the module and its dependencies from resolving references
      // in libraries loaded later. A missing dependency, such as the GDAL library itself, makes
      // this call fail although the file exists.
      void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (module == nullptr) {
        // A file that exists but does not load ends the search, so that its own reason is reported
        // rather than hidden by a later candidate. dlerror clears its message when read, so it is
        // called just once.
        why = "the GDAL reader " + path + " does not load (" + dlerror() + ")";
        return {};
      }
      void* read = dlsym(module, STSKETCH_READ_SOURCE_BOXES);
      void* transform = dlsym(module, STSKETCH_TRANSFORM_POINTS);
      void* points = dlsym(module, STSKETCH_READ_POINT_LAYER);
      if (read != nullptr && transform != nullptr && points != nullptr) {
        return Module{reinterpret_cast<ReadSourceBoxes>(read),
                      reinterpret_cast<TransformPoints>(transform),
                      reinterpret_cast<ReadPointLayer>(points)};
      }
      why = "the GDAL reader " + path + " lacks " +
            (read == nullptr        ? STSKETCH_READ_SOURCE_BOXES
             : transform == nullptr ? STSKETCH_TRANSFORM_POINTS
                                    : STSKETCH_READ_POINT_LAYER);
      return {};
    }
    // Joining an empty path adds the trailing separator, which shows the name as a folder:
    // /opt/s/bin/.
    why = "the GDAL reader " STSKETCH_MODULE_FILE " is neither beside " +
          fs::path(exe_dir / "").string() + " nor in " +
          (exe_dir / STSKETCH_MODULE_DIR).lexically_normal().string();
    return {};
  }();
  *problem = why;
  return entry;
}

}  // namespace

// Asking loads the module for the rest of the process, not just looks for its file.
bool gdal_available() {
  std::string problem;
  return load_module(&problem).read_source_boxes != nullptr;
}

// True even when the reader does not load, which is what gdal_available tests.
bool gdal_built() { return true; }

// An empty return means that the pair can be used. No points are passed: the module looks up both
// names and keeps the resulting transformation under the two texts, so later batches with the same
// texts reuse it.
std::string check_crs_pair(const std::string& from, const std::string& to, bool* same) {
  std::string problem;
  const Module module = load_module(&problem);
  *same = false;
  if (module.transform_points == nullptr) return problem;
  PointTransform request;
  request.from = from;
  request.to = to;
  module.transform_points(&request);
  *same = request.same;
  return request.error;
}

// Works in place: x and y are input and output, each with count values, and stay as they are when
// both names mean the same system.
bool transform_points(const std::string& from, const std::string& to, double* x, double* y,
                      long count, long* failed, std::string* message) {
  *failed = -1;
  std::string problem;
  const Module module = load_module(&problem);
  if (module.transform_points == nullptr) {
    *message = problem;
    return false;
  }
  PointTransform request;
  request.from = from;
  request.to = to;
  request.count = count;
  request.x = x;
  request.y = y;
  // An empty batch succeeds without a look at the two names; check_crs_pair is the call that tests
  // them.
  if (count == 0) return true;
  module.transform_points(&request);
  *failed = request.failed;
  // Tested before the index, because the module returns early for an unusable pair and sets no
  // index then.
  if (!request.error.empty()) {
    *message = request.error;
    return false;
  }
  // The index is that of the first bad point: if points 2 and 4 fail, it is 2. The whole batch has
  // been through the transformation by then, so the arrays can't be taken as the original input.
  if (request.failed >= 0) {
    *message = "does not transform from " + from + " into " + to;
    return false;
  }
  return true;
}

// id, time and weight name fields of the layer, while x and y only become column titles: the
// coordinates come from each feature's point geometry. An empty weight leaves that column out.
// Rows are written while features are read, so the CSV is complete only when this returns true.
bool point_layer_to_csv(const std::string& in, const std::string& layer, const std::string& id,
                        const std::string& time, const std::string& x, const std::string& y,
                        const std::string& weight, const std::string& csv, std::string* crs,
                        std::string* message) {
  std::string problem;
  const Module module = load_module(&problem);
  if (module.read_point_layer == nullptr) {
    *message = in + ": expected a CSV file with a header line (" + problem + ")";
    return false;
  }
  PointLayerRead request;
  request.in = in;
  request.layer = layer;
  request.id = id;
  request.time = time;
  request.x = x;
  request.y = y;
  request.weight = weight;
  request.csv = csv;
  module.read_point_layer(&request);
  *crs = request.crs;
  *message = request.error;
  return request.error.empty();
}

void import_regions(const ImportRegionsOptions& options) {
  std::string problem;
  const ReadSourceBoxes read_source_boxes = load_module(&problem).read_source_boxes;
  if (read_source_boxes == nullptr) {
    fail(problem + ", so " + options.in +
         " cannot be read: install GDAL (Debian: apt-get install libgdal-dev), then configure, "
         "build and install stsketch again (cmake finds GDAL by itself)");
  }
  // A pipe or a device would block GDAL or be read only in part: refused.
  struct stat status;
  // Names starting with /vsi belong to GDAL's virtual file systems and have no file to stat. A
  // path that stat cannot find also passes, and the reader then reports it.
  if (options.in.rfind("/vsi", 0) != 0 && ::stat(options.in.c_str(), &status) == 0 &&
      !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    fail(options.in + ": not a regular file (GDAL reads a file or a folder, not a pipe)");
  }
  SourceRead read;
  read_source_boxes(&options, &read);
  // The reader catches its own failure at the module boundary and returns it as text; it becomes
  // an Error here, before any output is written.
  if (!read.error.empty()) fail(read.error);
  sayf("read %ld features of %s\n", read.features, read.where.c_str());
  if (read.without_geometry > 0 || read.not_finite > 0) {
    std::fprintf(stderr,
                 "import-regions: skipped %ld features without geometry and %ld rectangles with "
                 "coordinates that are not finite\n",
                 read.without_geometry, read.not_finite);
  }
  // Above zero only with skip_faulty, since otherwise the first such feature ends the read with an
  // error.
  if (read.faulty > 0) {
    std::fprintf(stderr,
                 "import-regions: skipped %ld features that GDAL could not read or transform, "
                 "the first %s\n",
                 read.faulty, read.first_faulty.c_str());
  }
  // A ring with vertices at 170 and -170 degrees spans 340, so it yields -180 to -170 and 170 to
  // 180. Both rectangles carry the same id, so there can be more boxes than features.
  if (read.split > 0) {
    sayf("split %ld features at the antimeridian (a western and an eastern rectangle)\n",
         read.split);
  }
  if (read.crs.empty()) {
    std::fprintf(stderr,
                 "import-regions: warning: %s names no coordinate reference system (--crs names "
                 "it): positions are taken in its coordinates (locate --assume-same-crs)\n",
                 read.where.c_str());
  }
  ImportedMapping mapping;
  mapping.side = options.side;
  mapping.stretch = options.stretch;
  // This is the system of the boxes as read: the target one after a reprojection, else the layer's
  // own or the one given for it.
  mapping.crs = read.crs;
  write_imported_regions(read.boxes, options.out, mapping);
}

}  // namespace stsketch

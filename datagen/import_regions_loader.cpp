// import_regions in a build with GDAL: it loads the GDAL reader module
// (datagen/import_regions_module.h) the first time it is asked to read, so
// that the program starts without GDAL. The module is looked for beside the
// executable (the build tree) and then in STSKETCH_MODULE_DIR, relative to
// the executable's folder (the installed tree: bin/ -> lib/stsketch/).

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/report.h"
#include "base/text_sink.h"
#include "datagen/import_regions.h"
#include "datagen/import_regions_module.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

using ReadSourceBoxes = decltype(&stsketch_read_source_boxes);

[[noreturn]] void fail(const std::string& message) {
  throw Error(("import-regions: " + message + "\n"));
}

// The module's entry point, or nullptr with *problem saying why it is not
// there. Loaded once; never unloaded (GDAL keeps its drivers registered).
ReadSourceBoxes load_reader(std::string* problem) {
  static std::string why;
  static const ReadSourceBoxes entry = [] () -> ReadSourceBoxes {
    std::error_code ec;
    const fs::path exe_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec || exe_dir.is_relative()) {
      why = "the GDAL reader " STSKETCH_MODULE_FILE " is not found: the executable's folder is "
            "unknown (/proc/self/exe)";
      return nullptr;
    }
    const fs::path candidates[] = {exe_dir / STSKETCH_MODULE_FILE,
                                   exe_dir / STSKETCH_MODULE_DIR / STSKETCH_MODULE_FILE};
    for (const fs::path& candidate : candidates) {
      if (!fs::exists(candidate, ec)) continue;
      const std::string path = candidate.lexically_normal().string();
      void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (module == nullptr) {
        why = "the GDAL reader " + path + " does not load (" + dlerror() + ")";
        return nullptr;
      }
      if (void* symbol = dlsym(module, STSKETCH_READ_SOURCE_BOXES); symbol != nullptr) {
        return reinterpret_cast<ReadSourceBoxes>(symbol);
      }
      why = "the GDAL reader " + path + " lacks " STSKETCH_READ_SOURCE_BOXES;
      return nullptr;
    }
    why = "the GDAL reader " STSKETCH_MODULE_FILE " is neither beside " +
          fs::path(exe_dir / "").string() + " nor in " +
          (exe_dir / STSKETCH_MODULE_DIR).lexically_normal().string();
    return nullptr;
  }();
  *problem = why;
  return entry;
}

}  // namespace

bool gdal_available() {
  std::string problem;
  return load_reader(&problem) != nullptr;
}

void import_regions(const ImportRegionsOptions& options) {
  std::string problem;
  const ReadSourceBoxes read_source_boxes = load_reader(&problem);
  if (read_source_boxes == nullptr) {
    fail(problem + ", so " + options.in +
         " cannot be read: install GDAL (Debian: apt-get install libgdal-dev), then configure, "
         "build and install stsketch again (cmake finds GDAL by itself)");
  }
  SourceRead read;
  read_source_boxes(&options, &read);
  if (!read.error.empty()) fail(read.error);
  sayf("read %ld features of %s\n", read.features, read.where.c_str());
  if (read.without_geometry > 0 || read.not_finite > 0) {
    std::fprintf(stderr,
                 "import-regions: skipped %ld features without geometry and %ld rectangles with "
                 "coordinates that are not finite\n",
                 read.without_geometry, read.not_finite);
  }
  write_imported_regions(read.boxes, options.out, options.side);
}

}  // namespace stsketch

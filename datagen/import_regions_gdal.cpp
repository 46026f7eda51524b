// The GDAL reader module: a layer's feature boxes and coordinate
// transformations through GDAL's C API (built when CMake finds GDAL; the
// program loads it, datagen/import_regions_module.h).

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_core.h>
#include <ogr_srs_api.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "datagen/import_regions_module.h"

namespace stsketch {

namespace {

// Why the file cannot be read; it ends the read, never the process.
struct ReadFailure {
  std::string message;
};

// Throwing, unlike an exit, unwinds through `read_boxes`, so the data set is closed before
// `stsketch_read_source_boxes` catches the failure.
[[noreturn]] void fail(const std::string& message) { throw ReadFailure{message}; }

// Closes the data set however the import ends.
struct DatasetCloser {
  GDALDatasetH dataset;
  ~DatasetCloser() { GDALClose(dataset); }
};

// Each feature fetched from a layer belongs to the caller and must be destroyed. The geometry read
// from it is only borrowed, so it must not be used after this destructor runs.
struct FeatureDestroyer {
  OGRFeatureH feature;
  ~FeatureDestroyer() { OGR_F_Destroy(feature); }
};

// "a, b, c" for the names of the choices.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return names.empty() ? "(none)" : text;
}

OGRLayerH choose_layer(GDALDatasetH dataset, const ImportRegionsOptions& options) {
  const int count = GDALDatasetGetLayerCount(dataset);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    OGRLayerH layer = GDALDatasetGetLayer(dataset, i);
    names.push_back(OGR_L_GetName(layer));
    // With no layer requested, the first one is returned at once. Otherwise the names gathered on
    // the way serve the failure message.
    if (options.layer.empty() || options.layer == names.back()) return layer;
  }
  if (options.layer.empty()) fail(options.in + ": holds no layer");
  fail(options.in + ": no layer '" + options.layer + "'; its layers: " + joined(names));
}

// The index of the field `wanted` (-1 when `wanted` is empty); a name that
// the layer lacks ends the run naming its fields.
int field_index(OGRFeatureDefnH definition, const std::string& wanted, const std::string& where) {
  if (wanted.empty()) return -1;
  std::vector<std::string> names;
  for (int i = 0; i < OGR_FD_GetFieldCount(definition); ++i) {
    names.push_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(definition, i)));
    // The match is exact, including case, unlike the search in `name_field`.
    if (names.back() == wanted) return i;
  }
  fail(where + ": no field '" + wanted + "'; its fields: " + joined(names));
}

// The field called "name" in any case, or -1.
int name_field(OGRFeatureDefnH definition) {
  for (int i = 0; i < OGR_FD_GetFieldCount(definition); ++i) {
    if (strcasecmp(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(definition, i)), "name") == 0) return i;
  }
  return -1;
}

// Accepts the -1 that `field_index` and `name_field` give for no field, and returns an empty
// string for it as for an unset or null value. The text is copied into a `std::string` because
// GDAL's pointer does not outlast the feature.
std::string field_text(OGRFeatureH feature, int field) {
  if (field < 0 || !OGR_F_IsFieldSetAndNotNull(feature, field)) return "";
  return OGR_F_GetFieldAsString(feature, field);
}

// GDAL's errors while a feature is read: collected instead of printed, so
// that the feature they belong to is named.
struct ErrorLog {
  std::vector<std::string> messages;
};

void CPL_STDCALL collect_error(CPLErr level, CPLErrorNum, const char* message) {
  if (level < CE_Failure) return;
  auto* log = static_cast<ErrorLog*>(CPLGetErrorHandlerUserData());
  if (log != nullptr) log->messages.push_back(message != nullptr ? message : "");
}

// Collects GDAL's errors for as long as it lives.
class ErrorCollector {
 public:
  ErrorCollector() { CPLPushErrorHandlerEx(collect_error, &log_); }
  ~ErrorCollector() { CPLPopErrorHandler(); }
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;
  // The errors since the last call, joined; empty when there were none.
  std::string take() {
    std::string text;
    for (const std::string& m : log_.messages) text += (text.empty() ? "" : "; ") + m;
    log_.messages.clear();
    return text;
  }

 private:
  ErrorLog log_;
};

struct SpatialReference {
  OGRSpatialReferenceH srs = nullptr;
  ~SpatialReference() {
    if (srs != nullptr) OSRDestroySpatialReference(srs);
  }
};

// A spatial reference from a user's text ("EPSG:32617", WKT, PROJ), with x
// the longitude (or easting) whatever the authority's axis order; nullptr
// when the text names no CRS.
OGRSpatialReferenceH make_srs(const std::string& text) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  CPLPushErrorHandler(CPLQuietErrorHandler);
  const OGRErr made = OSRSetFromUserInput(srs, text.c_str());
  CPLPopErrorHandler();
  if (made != OGRERR_NONE) {
    OSRDestroySpatialReference(srs);
    return nullptr;
  }
  OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

// The CRS as the .norm file keeps it: "AUTHORITY:CODE" where it has one,
// else its WKT on one line.
std::string recorded_crs(OGRSpatialReferenceH srs) {
  const char* authority = OSRGetAuthorityName(srs, nullptr);
  const char* code = OSRGetAuthorityCode(srs, nullptr);
  if (authority == nullptr || code == nullptr) {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    OSRAutoIdentifyEPSG(srs);
    CPLPopErrorHandler();
    authority = OSRGetAuthorityName(srs, nullptr);
    code = OSRGetAuthorityCode(srs, nullptr);
  }
  if (authority != nullptr && code != nullptr) return std::string(authority) + ":" + code;
  char* wkt = nullptr;
  std::string text;
  if (OSRExportToWkt(srs, &wkt) == OGRERR_NONE && wkt != nullptr) text = wkt;
  CPLFree(wkt);
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

struct Box {
  double bounds[4] = {HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
  bool empty() const { return !(bounds[0] <= bounds[1]); }
  void add(double x, double y) {
    bounds[0] = std::min(bounds[0], x);
    bounds[1] = std::max(bounds[1], x);
    bounds[2] = std::min(bounds[2], y);
    bounds[3] = std::max(bounds[3], y);
  }
  void add(const Box& other) {
    if (other.empty()) return;
    add(other.bounds[0], other.bounds[2]);
    add(other.bounds[1], other.bounds[3]);
  }
};

// A ring, line or point set of a geometry: its box, the boxes of its western
// (x < 0) and eastern vertices, and whether two consecutive vertices lie more
// than 180 degrees apart (it crosses the antimeridian).
struct Leaf {
  Box box;
  Box west;
  Box east;
  bool jumps = false;
};

// The leaves of `geometry`; false as soon as a vertex is not finite in
// single precision.
bool collect_leaves(OGRGeometryH geometry, std::vector<Leaf>* leaves) {
  const int parts = OGR_G_GetGeometryCount(geometry);
  if (parts > 0) {
    for (int k = 0; k < parts; ++k) {
      if (!collect_leaves(OGR_G_GetGeometryRef(geometry, k), leaves)) return false;
    }
    return true;
  }
  Leaf leaf;
  const int points = OGR_G_GetPointCount(geometry);
  for (int i = 0; i < points; ++i) {
    const double x = OGR_G_GetX(geometry, i);
    const double y = OGR_G_GetY(geometry, i);
    if (!std::isfinite(static_cast<float>(x)) || !std::isfinite(static_cast<float>(y))) {
      return false;
    }
    if (i > 0 && std::fabs(x - OGR_G_GetX(geometry, i - 1)) > 180.0) leaf.jumps = true;
    leaf.box.add(x, y);
    (x < 0.0 ? leaf.west : leaf.east).add(x, y);
  }
  if (!leaf.box.empty()) leaves->push_back(leaf);
  return true;
}

// The boxes of one geometry: one, or in longitude and latitude, when it spans
// more than 180 degrees with parts on both sides of the antimeridian, a
// western and an eastern one: a part that crosses it (a jump of more than
// 180 degrees) gives its western vertices to the one, reaching to -180, and
// its eastern ones to the other, reaching to 180; any other part goes whole
// to the side of its centre. False when a vertex is not finite.
bool geometry_boxes(OGRGeometryH geometry, bool geographic, std::vector<Box>* boxes, bool* split) {
  std::vector<Leaf> leaves;
  if (!collect_leaves(geometry, &leaves)) return false;
  Box whole;
  for (const Leaf& leaf : leaves) whole.add(leaf.box);
  *split = false;
  if (whole.empty()) return true;
  if (geographic && whole.bounds[1] - whole.bounds[0] > 180.0) {
    Box west;
    Box east;
    for (const Leaf& leaf : leaves) {
      if (leaf.jumps) {
        Box w = leaf.west;
        Box e = leaf.east;
        if (!w.empty()) w.bounds[0] = -180.0;
        if (!e.empty()) e.bounds[1] = 180.0;
        west.add(w);
        east.add(e);
      } else {
        (leaf.box.bounds[0] + leaf.box.bounds[1] < 0.0 ? west : east).add(leaf.box);
      }
    }
    if (!west.empty() && !east.empty()) {
      *split = true;
      boxes->push_back(west);
      boxes->push_back(east);
      return true;
    }
  }
  boxes->push_back(whole);
  return true;
}

// Flattening removes the Z and M variants of the type, so a 3D multipolygon counts as a collection
// too. A null geometry gives false and is left for `add_box` to count.
bool multi_part(OGRGeometryH geometry) {
  return geometry != nullptr &&
         OGR_GT_IsSubClassOf(wkbFlatten(OGR_G_GetGeometryType(geometry)), wkbGeometryCollection);
}

// "feature N (id X)" for messages.
std::string feature_label(long ordinal, const std::string& source) {
  return "feature " + std::to_string(ordinal) + " (id " + source + ")";
}

void read_boxes(const ImportRegionsOptions& options, SourceRead* read) {
  GDALAllRegister();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH dataset =
      GDALOpenEx(options.in.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  CPLPopErrorHandler();
  if (dataset == nullptr) {
    std::error_code ec;
    if (options.in.rfind("/vsi", 0) != 0 && !std::filesystem::exists(options.in, ec)) {
      fail(options.in + ": no such file");
    }
    const char* reason = CPLGetLastErrorMsg();
    fail(options.in + ": not a vector data set that GDAL reads" +
         (reason[0] != '\0' ? std::string(" (") + reason + ")" : std::string()));
  }
  DatasetCloser closer{dataset};
  OGRLayerH layer = choose_layer(dataset, options);
  read->where = options.in + " layer '" + OGR_L_GetName(layer) + "'";
  OGRFeatureDefnH definition = OGR_L_GetLayerDefn(layer);
  const int id_field = field_index(definition, options.id_field, read->where);
  const int name = name_field(definition);

  // The layer's CRS, and the transformation into --to-crs.
  OGRSpatialReferenceH source_srs = OGR_L_GetSpatialRef(layer);
  SpatialReference source_copy;
  if (!options.source_crs.empty()) {
    source_copy.srs = make_srs(options.source_crs);
    if (source_copy.srs == nullptr) {
      fail("--crs: unknown coordinate reference system '" + options.source_crs + "'");
    }
    if (source_srs != nullptr && OSRIsSame(source_srs, source_copy.srs) == 0) {
      fail(read->where + ": names the coordinate reference system " + recorded_crs(source_srs) +
           ", not " + options.source_crs + " (--crs is for a file that names none)");
    }
  } else if (source_srs != nullptr) {
    source_copy.srs = OSRClone(source_srs);
    OSRSetAxisMappingStrategy(source_copy.srs, OAMS_TRADITIONAL_GIS_ORDER);
  }
  SpatialReference target;
  OGRCoordinateTransformationH transform = nullptr;
  if (!options.to_crs.empty()) {
    target.srs = make_srs(options.to_crs);
    if (target.srs == nullptr)
      fail("--to-crs: unknown coordinate reference system '" + options.to_crs + "'");
    if (source_copy.srs == nullptr) {
      fail(read->where +
           ": has no coordinate reference system, so it cannot be reprojected "
           "into " +
           options.to_crs);
    }
    CPLPushErrorHandler(CPLQuietErrorHandler);
    transform = OCTNewCoordinateTransformation(source_copy.srs, target.srs);
    CPLPopErrorHandler();
    if (transform == nullptr) {
      fail(read->where + ": no transformation from " + recorded_crs(source_copy.srs) + " into " +
           options.to_crs + " (" + CPLGetLastErrorMsg() + ")");
    }
  }
  struct TransformCloser {
    OGRCoordinateTransformationH t;
    ~TransformCloser() {
      if (t != nullptr) OCTDestroyCoordinateTransformation(t);
    }
  } transform_closer{transform};
  const OGRSpatialReferenceH boxes_srs = target.srs != nullptr ? target.srs : source_copy.srs;
  if (boxes_srs != nullptr) {
    read->crs = recorded_crs(boxes_srs);
    read->geographic = OSRIsGeographic(boxes_srs) != 0;
  }

  ErrorCollector errors;
  OGR_L_ResetReading(layer);
  long ordinal = 0;
  const auto faulty = [&](const std::string& source, const std::string& reason) {
    const std::string what = feature_label(ordinal, source) + ": " + reason;
    if (!options.skip_faulty) {
      fail(read->where + ": " + what + " (--skip-faulty 1 skips such features, counted)");
    }
    if (read->faulty++ == 0) read->first_faulty = what;
  };
  for (;; ++ordinal) {
    OGRFeatureH feature = OGR_L_GetNextFeature(layer);
    const std::string reading_error = errors.take();
    if (feature == nullptr) {
      // GDAL gives up on the layer: the rest of it cannot be read.
      if (!reading_error.empty()) faulty(std::to_string(ordinal), "GDAL: " + reading_error);
      break;
    }
    FeatureDestroyer destroyer{feature};
    const GIntBig fid = OGR_F_GetFID(feature);
    const std::string source = id_field >= 0       ? field_text(feature, id_field)
                               : fid != OGRNullFID ? std::to_string(fid)
                                                   : std::to_string(ordinal);
    const std::string feature_name = field_text(feature, name);
    OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
    const std::string error = reading_error + errors.take();
    if (!error.empty()) {
      faulty(source, "GDAL: " + error);
      continue;
    }
    if (geometry == nullptr || OGR_G_IsEmpty(geometry)) {
      ++read->without_geometry;
      continue;
    }
    if (transform != nullptr && OGR_G_Transform(geometry, transform) != OGRERR_NONE) {
      const std::string why = errors.take();
      faulty(source,
             "does not transform into " + options.to_crs + (why.empty() ? "" : " (" + why + ")"));
      continue;
    }
    errors.take();
    std::vector<Box> boxes;
    bool ok = true;
    bool split = false;
    if (options.parts && multi_part(geometry)) {
      for (int k = 0; k < OGR_G_GetGeometryCount(geometry) && ok; ++k) {
        OGRGeometryH part = OGR_G_GetGeometryRef(geometry, k);
        if (part == nullptr || OGR_G_IsEmpty(part)) continue;
        bool part_split = false;
        ok = geometry_boxes(part, read->geographic, &boxes, &part_split);
        split = split || part_split;
      }
    } else {
      ok = geometry_boxes(geometry, read->geographic, &boxes, &split);
    }
    if (!ok) {
      ++read->not_finite;
      continue;
    }
    if (boxes.empty()) {
      ++read->without_geometry;
      continue;
    }
    if (split) ++read->split;
    for (const Box& box : boxes) {
      read->boxes.push_back(
          {{box.bounds[0], box.bounds[1], box.bounds[2], box.bounds[3]}, source, feature_name});
    }
  }
  read->features = ordinal;
}

// Transformations made so far, by (from, to): making one costs far more than
// using it, and a run asks for the same one batch after batch.
struct Transformation {
  SpatialReference from;
  SpatialReference to;
  OGRCoordinateTransformationH transform = nullptr;
  bool same = false;
  std::string error;
  ~Transformation() {
    if (transform != nullptr) OCTDestroyCoordinateTransformation(transform);
  }
};

Transformation& transformation(const std::string& from, const std::string& to) {
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<Transformation>> made;
  std::unique_ptr<Transformation>& entry = made[{from, to}];
  if (entry != nullptr) return *entry;
  entry = std::make_unique<Transformation>();
  Transformation& t = *entry;
  t.from.srs = make_srs(from);
  t.to.srs = make_srs(to);
  if (t.from.srs == nullptr || t.to.srs == nullptr) {
    t.error = "unknown coordinate reference system '" + (t.from.srs == nullptr ? from : to) + "'";
    return t;
  }
  t.same = OSRIsSame(t.from.srs, t.to.srs) != 0;
  if (t.same) return t;
  CPLPushErrorHandler(CPLQuietErrorHandler);
  t.transform = OCTNewCoordinateTransformation(t.from.srs, t.to.srs);
  CPLPopErrorHandler();
  if (t.transform == nullptr) {
    t.error = std::string("no transformation from ") + from + " into " + to + " (" +
              CPLGetLastErrorMsg() + ")";
  }
  return t;
}

void transform_points(PointTransform* request) {
  Transformation& t = transformation(request->from, request->to);
  request->error = t.error;
  request->same = t.same;
  if (!t.error.empty()) return;
  if (request->count == 0) {
    request->to_recorded = recorded_crs(t.to.srs);
    return;
  }
  request->failed = -1;
  if (t.same) return;
  std::vector<int> ok(static_cast<std::size_t>(request->count));
  CPLPushErrorHandler(CPLQuietErrorHandler);
  OCTTransformEx(t.transform, static_cast<int>(request->count), request->x, request->y, nullptr,
                 ok.data());
  CPLPopErrorHandler();
  for (long k = 0; k < request->count; ++k) {
    if (ok[k] == 0 || !std::isfinite(request->x[k]) || !std::isfinite(request->y[k])) {
      request->failed = k;
      return;
    }
  }
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The field as text; a date-time as ISO-8601 (UTC when it names a zone).
std::string point_field(OGRFeatureH feature, int field) {
  if (field < 0 || !OGR_F_IsFieldSetAndNotNull(feature, field)) return "";
  const OGRFieldType type = OGR_Fld_GetType(OGR_F_GetFieldDefnRef(feature, field));
  if (type == OFTDateTime || type == OFTDate) {
    int year, month, day, hour, minute, zone;
    float second;
    if (OGR_F_GetFieldAsDateTimeEx(feature, field, &year, &month, &day, &hour, &minute, &second,
                                   &zone)) {
      char text[64];
      if (type == OFTDate) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        return text;
      }
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                    minute, static_cast<int>(second));
      std::string iso = text;
      if (zone > 1) {  // 100: UTC; 100 + k: k quarter hours east
        const int quarter = zone - 100;
        char offset[16];
        std::snprintf(offset, sizeof offset, "%c%02d:%02d", quarter < 0 ? '-' : '+',
                      std::abs(quarter) / 4, std::abs(quarter) % 4 * 15);
        iso += quarter == 0 ? std::string("Z") : std::string(offset);
      }
      return iso;
    }
  }
  return OGR_F_GetFieldAsString(feature, field);
}

void read_point_layer(PointLayerRead* request) {
  GDALAllRegister();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH dataset =
      GDALOpenEx(request->in.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  CPLPopErrorHandler();
  if (dataset == nullptr) {
    fail(request->in +
         ": expected a CSV file with a header line or a vector data set that "
         "GDAL reads");
  }
  DatasetCloser closer{dataset};
  ImportRegionsOptions choice;
  choice.in = request->in;
  choice.layer = request->layer;
  OGRLayerH layer = choose_layer(dataset, choice);
  const std::string where = request->in + " layer '" + OGR_L_GetName(layer) + "'";
  OGRFeatureDefnH definition = OGR_L_GetLayerDefn(layer);
  const int id = field_index(definition, request->id, where);
  const int time = field_index(definition, request->time, where);
  const int weight = field_index(definition, request->weight, where);
  if (OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(layer); srs != nullptr) {
    request->crs = recorded_crs(srs);
  }
  std::FILE* out = std::fopen(request->csv.c_str(), "wb");
  if (out == nullptr) fail("cannot write " + request->csv);
  std::string text = request->id + "," + request->time + "," + request->x + "," + request->y +
                     (request->weight.empty() ? "" : "," + request->weight) + "\n";
  ErrorCollector errors;
  OGR_L_ResetReading(layer);
  long ordinal = 0;
  for (OGRFeatureH feature; (feature = OGR_L_GetNextFeature(layer)) != nullptr; ++ordinal) {
    FeatureDestroyer destroyer{feature};
    OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
    const std::string error = errors.take();
    if (!error.empty()) {
      std::fclose(out);
      fail(where + ": feature " + std::to_string(ordinal) + ": GDAL: " + error);
    }
    if (geometry == nullptr || OGR_G_IsEmpty(geometry)) continue;
    if (wkbFlatten(OGR_G_GetGeometryType(geometry)) != wkbPoint) {
      std::fclose(out);
      fail(where + ": feature " + std::to_string(ordinal) + " is not a point");
    }
    char xy[96];
    const auto x = std::to_chars(xy, xy + 40, OGR_G_GetX(geometry, 0));
    *x.ptr = ',';
    const auto y = std::to_chars(x.ptr + 1, xy + sizeof xy, OGR_G_GetY(geometry, 0));
    text += csv_field(point_field(feature, id)) + "," + csv_field(point_field(feature, time)) +
            "," + std::string(xy, y.ptr);
    if (weight >= 0) text += "," + csv_field(point_field(feature, weight));
    text += "\n";
    ++request->points;
    if (text.size() > (1 << 20)) {
      std::fwrite(text.data(), 1, text.size(), out);
      text.clear();
    }
  }
  if (const std::string error = errors.take(); !error.empty()) {
    std::fclose(out);
    fail(where + ": GDAL: " + error);
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) fail("cannot write " + request->csv);
}

}  // namespace

}  // namespace stsketch

// C linkage and default visibility let the function be looked up by its plain name once the module
// is loaded. A `ReadFailure` becomes text in `read->error`; each one is thrown before the feature
// loop, so no boxes have been added by then.
extern "C" __attribute__((visibility("default"))) void stsketch_read_source_boxes(
    const stsketch::ImportRegionsOptions* options, stsketch::SourceRead* read) {
  try {
    stsketch::read_boxes(*options, read);
  } catch (const stsketch::ReadFailure& failure) {
    read->error = failure.message;
  }
}

extern "C" __attribute__((visibility("default"))) void stsketch_read_point_layer(
    stsketch::PointLayerRead* read) {
  try {
    stsketch::read_point_layer(read);
  } catch (const stsketch::ReadFailure& failure) {
    read->error = failure.message;
  }
}

extern "C" __attribute__((visibility("default"))) void stsketch_transform_points(
    stsketch::PointTransform* transform) {
  stsketch::transform_points(transform);
}

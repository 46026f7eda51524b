// The GDAL reader module: a layer's feature boxes through GDAL's C API (built
// when CMake finds GDAL; import_regions loads it, datagen/import_regions_module.h).

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_core.h>

#include <cmath>
#include <filesystem>
#include <strings.h>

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

// Appends the box of `geometry` unless it is empty or not finite in single
// precision (counted in *read).
void add_box(OGRGeometryH geometry, const std::string& source, const std::string& name,
             SourceRead* read) {
  if (geometry == nullptr || OGR_G_IsEmpty(geometry)) {
    ++read->without_geometry;
    return;
  }
  OGREnvelope envelope;
  OGR_G_GetEnvelope(geometry, &envelope);
  SourceBox box{{envelope.MinX, envelope.MaxX, envelope.MinY, envelope.MaxY}, source, name};
  for (const double bound : box.bounds) {
    // Tested as a float because the regions are mapped in single precision: 1e300 is finite as a
    // double but becomes infinite here. One such bound drops the whole box.
    if (!std::isfinite(static_cast<float>(bound))) {
      ++read->not_finite;
      return;
    }
  }
  read->boxes.push_back(std::move(box));
}

// Flattening removes the Z and M variants of the type, so a 3D multipolygon counts as a collection
// too. A null geometry gives false and is left for `add_box` to count.
bool multi_part(OGRGeometryH geometry) {
  return geometry != nullptr &&
         OGR_GT_IsSubClassOf(wkbFlatten(OGR_G_GetGeometryType(geometry)), wkbGeometryCollection);
}

void read_boxes(const ImportRegionsOptions& options, SourceRead* read) {
  GDALAllRegister();
  // Keeps GDAL from printing its own message when the open fails; the error is still recorded, and
  // `CPLGetLastErrorMsg` fetches it below.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH dataset = GDALOpenEx(options.in.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                    nullptr, nullptr, nullptr);
  CPLPopErrorHandler();
  if (dataset == nullptr) {
    std::error_code ec;
    // Paths starting with "/vsi" name GDAL's virtual file systems, which a look at the disk would
    // wrongly report as missing.
    if (options.in.rfind("/vsi", 0) != 0 && !std::filesystem::exists(options.in, ec)) {
      fail(options.in + ": no such file");
    }
    const char* reason = CPLGetLastErrorMsg();
    fail(options.in + ": not a vector data set that GDAL reads" +
         (reason[0] != '\0' ? std::string(" (") + reason + ")" : std::string()));
  }
  // Must exist before the lookups below, since each can throw and leave the data set open.
  DatasetCloser closer{dataset};
  OGRLayerH layer = choose_layer(dataset, options);
  read->where = options.in + " layer '" + OGR_L_GetName(layer) + "'";
  OGRFeatureDefnH definition = OGR_L_GetLayerDefn(layer);
  const int id_field = field_index(definition, options.id_field, read->where);
  const int name = name_field(definition);

  OGR_L_ResetReading(layer);
  long ordinal = 0;
  // `ordinal` advances after each body, skipped features included, so inside the loop it is the
  // feature's position from 0 and afterwards the total.
  for (OGRFeatureH feature; (feature = OGR_L_GetNextFeature(layer)) != nullptr; ++ordinal) {
    FeatureDestroyer destroyer{feature};
    const GIntBig fid = OGR_F_GetFID(feature);
    // The chosen id field comes first, then the feature id, then the reading position for a
    // feature that has no id.
    const std::string source = id_field >= 0        ? field_text(feature, id_field)
                               : fid != OGRNullFID ? std::to_string(fid)
                                                   : std::to_string(ordinal);
    const std::string feature_name = field_text(feature, name);
    OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
    // An empty collection takes the other branch and is counted once as lacking geometry, while
    // empty parts are passed over uncounted. Three parts, one of them empty, give two boxes with
    // the same source and name. A part that is itself a collection gives one box.
    if (options.parts && multi_part(geometry) && !OGR_G_IsEmpty(geometry)) {
      for (int k = 0; k < OGR_G_GetGeometryCount(geometry); ++k) {
        OGRGeometryH part = OGR_G_GetGeometryRef(geometry, k);
        if (part != nullptr && !OGR_G_IsEmpty(part)) {
          add_box(part, source, feature_name, read);
        }
      }
    } else {
      add_box(geometry, source, feature_name, read);
    }
  }
  read->features = ordinal;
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

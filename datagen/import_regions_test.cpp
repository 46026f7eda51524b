#include "datagen/import_regions.h"

#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/id_map.h"
#include "formats/universe_mapping.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

// The fixture's features: a polygon, a multipolygon of two squares, a
// feature without geometry and a triangle; their boxes are known.
struct FixtureFeature {
  const char* code;
  const char* name;
  const char* wkt;  // nullptr: no geometry
};

// Delta sets three of the extremes (x = -10, y = -20 and y = 60) and Beta the fourth (x = 50). The
// feature without geometry stands before Delta, so that a gap in the numbering can be seen in
// Delta's source id.
const FixtureFeature kFeatures[] = {
    {"A1", "Alpha", "POLYGON ((0 0,10 0,10 5,0 5,0 0))"},
    {"B2", "Beta",
     "MULTIPOLYGON (((20 10,30 10,30 20,20 20,20 10)),((40 30,50 30,50 40,40 40,40 30)))"},
    {"C3", "Nowhere", nullptr},
    {"D4", "Delta", "POLYGON ((-10 -20,5 -20,0 60,-10 -20))"},
};

// Writes the features through GDAL's driver `driver` into `path`, layer
// "counties" with the fields "code" and "NAME"; `extra_wkt` adds one more
// feature.
void write_fixture(const std::string& driver, const std::string& path,
                   const char* extra_wkt = nullptr) {
  GDALAllRegister();
  GDALDriverH handle = GDALGetDriverByName(driver.c_str());
  ASSERT_NE(handle, nullptr) << driver;
  GDALDatasetH dataset = GDALCreate(handle, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(dataset, nullptr) << path;
  OGRLayerH layer = GDALDatasetCreateLayer(
      dataset, "counties", nullptr, driver == "ESRI Shapefile" ? wkbPolygon : wkbUnknown, nullptr);
  ASSERT_NE(layer, nullptr);
  for (const char* field : {"code", "NAME"}) {
    OGRFieldDefnH definition = OGR_Fld_Create(field, OFTString);
    ASSERT_EQ(OGR_L_CreateField(layer, definition, TRUE), OGRERR_NONE);
    OGR_Fld_Destroy(definition);
  }
  std::vector<FixtureFeature> features(std::begin(kFeatures), std::end(kFeatures));
  if (extra_wkt != nullptr) features.push_back({"E5", "Far", extra_wkt});
  for (const FixtureFeature& f : features) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldString(feature, 0, f.code);
    OGR_F_SetFieldString(feature, 1, f.name);
    if (f.wkt != nullptr) {
      OGRGeometryH geometry = nullptr;
      char* wkt = const_cast<char*>(f.wkt);
      ASSERT_EQ(OGR_G_CreateFromWkt(&wkt, nullptr, &geometry), OGRERR_NONE) << f.wkt;
      OGR_F_SetGeometryDirectly(feature, geometry);
    }
    ASSERT_EQ(OGR_L_CreateFeature(layer, feature), OGRERR_NONE);
    OGR_F_Destroy(feature);
  }
  GDALClose(dataset);
}

// The region file line for a box of source coordinates mapped with the
// fixture's extremes, x in [-10, 50] and y in [-20, 60], onto [0, 10000].
std::string mapped_line(int id, double x_low, double x_high, double y_low, double y_high) {
  // Computes in double and rounds to float once, at the end. For example, x = 20 gives 30 / 60 *
  // 10000 = 5000 and y = 10 gives 30 / 80 * 10000 = 3750.
  const auto x = [](double v) { return static_cast<float>((v + 10.0) / 60.0 * 10000.0); };
  const auto y = [](double v) { return static_cast<float>((v + 20.0) / 80.0 * 10000.0); };
  char line[160];
  std::snprintf(line, sizeof line, "%d %f %f %f %f\n", id, x(x_low), x(x_high), y(y_low),
                y(y_high));
  return line;
}

class ImportRegionsTest : public ::testing::Test {
 protected:
  // Imports in this process; returns what went to standard error.
  std::string import(ImportRegionsOptions options) {
    // The options are a copy, so the caller can reuse its own for a second import.
    options.out = out_;
    ::testing::internal::CaptureStderr();
    import_regions(options);
    return ::testing::internal::GetCapturedStderr();
  }

  std::vector<IdMapEntry> ids() {
    IdMap map;
    std::string message;
    EXPECT_TRUE(read_id_map(out_ + ".ids.tsv", &map, &message)) << message;
    return map.entries;
  }

  // Declared before out_, whose initialiser asks it for a path.
  ScratchDir scratch_{"import_regions"};
  const std::string out_{scratch_.path("regions.txt")};
};

TEST_F(ImportRegionsTest, BoxesOfEveryFeatureMappedExactly) {
  const struct {
    const char* driver;
    const char* file;
  } formats[] = {{"GeoJSON", "counties.geojson"}, {"ESRI Shapefile", "counties.shp"}};
  for (const auto& format : formats) {
    SCOPED_TRACE(format.driver);
    const std::string in = scratch_.path(format.file);
    write_fixture(format.driver, in);
    ImportRegionsOptions options;
    options.in = in;
    options.stretch = true;
    EXPECT_EQ(import(options).rfind(
                  "import-regions: skipped 1 features without geometry and 0 rectangles with "
                  "coordinates that are not finite\n",
                  0),
              0u);
    EXPECT_EQ(read_file(out_), mapped_line(0, 0, 10, 0, 5) + mapped_line(1, 20, 50, 10, 40) +
                                   mapped_line(2, -10, 5, -20, 60));
    // GeoJSON is in longitude and latitude; the Shapefile has no .prj.
    EXPECT_EQ(read_file(out_ + ".norm"),
              std::string("dim\tminimum\textent\tside\n0\t-10\t60\t10000\n1\t-20\t80\t10000\n") +
                  (format.driver == std::string("GeoJSON") ? "crs\tEPSG:4326\n" : ""));
    const std::vector<IdMapEntry> entries = ids();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Alpha");
    EXPECT_EQ(entries[1].name, "Beta");
    EXPECT_EQ(entries[2].name, "Delta");
    // Feature ids as the driver numbers them: the feature without geometry
    // keeps its number.
    EXPECT_EQ(std::stol(entries[2].source) - std::stol(entries[0].source), 3);

    options.id_field = "code";
    options.parts = true;
    import(options);
    EXPECT_EQ(read_file(out_), mapped_line(0, 0, 10, 0, 5) + mapped_line(1, 20, 30, 10, 20) +
                                   mapped_line(2, 40, 50, 30, 40) +
                                   mapped_line(3, -10, 5, -20, 60));
    const std::vector<std::string> sources = {"A1", "B2", "B2", "D4"};
    const std::vector<IdMapEntry> parts = ids();
    ASSERT_EQ(parts.size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(parts[i].source, sources[i]);
    EXPECT_EQ(parts[2].name, "Beta");
    scratch_.clear();
  }
}

// A point at x = 1e39 is finite in the file but not in single precision.
TEST_F(ImportRegionsTest, NonFiniteRectanglesAreSkippedAndCounted) {
  const std::string in = scratch_.path("far.geojson");
  write_fixture("GeoJSON", in, "POINT (1e39 0)");
  ImportRegionsOptions options;
  options.in = in;
  EXPECT_EQ(import(options),
            "import-regions: skipped 1 features without geometry and 1 rectangles with "
            "coordinates that are not finite\n"
            "import-regions: warning: 1 of 3 rectangles span more than half the universe "
            "(region, feature): 2 (3 Delta); --parts gives each part of a feature its own "
            "rectangle\n");
  EXPECT_EQ(ids().size(), 3u);
  // One scale for both axes: the larger extent, y's 80, becomes the side.
  EXPECT_EQ(read_file(out_ + ".norm"),
            "dim\tminimum\textent\tside\n0\t-10\t80\t10000\n1\t-20\t80\t10000\n"
            "crs\tEPSG:4326\n");
}

// GDAL's envelope passes over a NaN vertex; every vertex is checked.
TEST_F(ImportRegionsTest, NotANumberVertexIsSkippedAndCounted) {
  const std::string in = scratch_.path("nan.geojson");
  scratch_.write("nan.geojson",
                 "{\"type\": \"FeatureCollection\", \"features\": ["
                 "{\"type\": \"Feature\", \"properties\": {}, \"geometry\": {\"type\": "
                 "\"Polygon\", \"coordinates\": [[[0, 0], [4, 0], [4, 2], [0, 0]]]}},"
                 "{\"type\": \"Feature\", \"properties\": {}, \"geometry\": {\"type\": "
                 "\"Polygon\", \"coordinates\": [[[1, 1], [NaN, 1], [2, 2], [1, 1]]]}}]}\n");
  ImportRegionsOptions options;
  options.in = in;
  EXPECT_NE(import(options).find("0 features without geometry and 1 rectangles with coordinates "
                                 "that are not finite"),
            std::string::npos);
  EXPECT_EQ(ids().size(), 1u);
}

// Features across the antimeridian (a polygon on both sides, and a ring that
// jumps from 179 to -179) give a western and an eastern rectangle each; the
// shapes keep their aspect: 360 degrees of longitude and 20 of latitude.
TEST_F(ImportRegionsTest, AntimeridianSplitAndAspectKept) {
  const std::string in = scratch_.path("islands.geojson");
  scratch_.write("islands.geojson",
                 "{\"type\": \"FeatureCollection\", \"features\": ["
                 "{\"type\": \"Feature\", \"properties\": {\"name\": \"Isles\"}, \"geometry\": "
                 "{\"type\": \"MultiPolygon\", \"coordinates\": [[[[170, 50], [175, 50], "
                 "[175, 52], [170, 50]]], [[[-178, 51], [-172, 51], [-172, 53], [-178, 51]]]]}},"
                 "{\"type\": \"Feature\", \"properties\": {\"name\": \"Across\"}, \"geometry\": "
                 "{\"type\": \"Polygon\", \"coordinates\": [[[179, 40], [-179, 40], [-179, 42], "
                 "[179, 42], [179, 40]]]}},"
                 "{\"type\": \"Feature\", \"properties\": {\"name\": \"Wide\"}, \"geometry\": "
                 "{\"type\": \"Polygon\", \"coordinates\": [[[-100, 33], [0, 33], [100, 33], "
                 "[100, 34], [0, 34], [-100, 33]]]}}]}\n");
  ImportRegionsOptions options;
  options.in = in;
  const std::string err = import(options);
  EXPECT_EQ(read_file(out_ + ".norm"),
            "dim\tminimum\textent\tside\n0\t-180\t360\t10000\n1\t33\t360\t10000\n"
            "crs\tEPSG:4326\n");
  const auto x = [](double v) { return static_cast<float>((v + 180.0) / 360.0 * 10000.0); };
  const auto y = [](double v) { return static_cast<float>((v - 33.0) / 360.0 * 10000.0); };
  const auto line = [&](int id, double x1, double x2, double y1, double y2) {
    char text[160];
    std::snprintf(text, sizeof text, "%d %f %f %f %f\n", id, x(x1), x(x2), y(y1), y(y2));
    return std::string(text);
  };
  EXPECT_EQ(read_file(out_), line(0, -178, -172, 51, 53) + line(1, 170, 175, 50, 52) +
                                 line(2, -180, -179, 40, 42) + line(3, 179, 180, 40, 42) +
                                 line(4, -100, 100, 33, 34));
  const std::vector<IdMapEntry> entries = ids();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].source, entries[1].source);
  EXPECT_EQ(entries[1].name, "Isles");
  // The strip is one polygon 200 degrees wide, not across the antimeridian.
  EXPECT_EQ(err,
            "import-regions: warning: 1 of 5 rectangles span more than half the universe "
            "(region, feature): 4 (2 Wide); --parts gives each part of a feature its own "
            "rectangle\n");

  // Stretched, without a CRS to know longitudes by, the wide boxes are named.
  options.stretch = true;
  options.to_crs = "";
  scratch_.write("flat.csv",
                 "WKT,name\n\"POLYGON ((0 0,100 0,100 1,0 0))\",Long\n"
                 "\"POLYGON ((10 0,11 0,11 5,10 0))\",Tall\n");
  options.in = scratch_.path("flat.csv");
  const std::string flat = import(options);
  EXPECT_NE(flat.find("names no coordinate reference system"), std::string::npos) << flat;
  EXPECT_NE(flat.find("warning: 2 of 2 rectangles span more than half the universe (region, "
                      "feature): 0 (1 Long), 1 (2 Tall)"),
            std::string::npos)
      << flat;
  EXPECT_EQ(read_file(out_ + ".norm"),
            "dim\tminimum\textent\tside\n0\t0\t100\t10000\n1\t0\t5\t10000\n");
}

// Reprojected before the boxes are taken: a square of UTM zone 17N becomes
// the box of its corners in longitude and latitude, and the .norm names the
// target CRS.
TEST_F(ImportRegionsTest, ToCrsReprojectsEveryFeature) {
  scratch_.write("utm.csv",
                 "WKT,name\n\"POLYGON ((500000 4000000,600000 4000000,600000 "
                 "4100000,500000 4100000,500000 4000000))\",Square\n");
  // The CSV names no CRS: --crs says it.
  ImportRegionsOptions options;
  options.in = scratch_.path("utm.csv");
  options.source_crs = "EPSG:32617";
  options.to_crs = "EPSG:4326";
  import(options);
  UniverseMapping mapping;
  std::string message;
  ASSERT_TRUE(read_universe_mapping(out_ + ".norm", &mapping, &message)) << message;
  EXPECT_EQ(mapping.crs, "EPSG:4326");
  // Central meridian -81: the western edge lies on it, at about 36.1 N.
  EXPECT_NEAR(mapping.minimum[0], -81.0, 1e-3);
  EXPECT_NEAR(mapping.minimum[1], 36.14, 0.01);
  EXPECT_NEAR(mapping.extent[0], 1.12, 0.02);

  options.out = out_;
  options.to_crs = "EPSG:999999";
  EXPECT_EXIT(as_program([&] { import_regions(options); }), ::testing::ExitedWithCode(1),
              "--to-crs: unknown coordinate reference system 'EPSG:999999'");
  options.source_crs = "";
  options.to_crs = "EPSG:4326";
  EXPECT_EXIT(as_program([&] { import_regions(options); }), ::testing::ExitedWithCode(1),
              "has no coordinate reference system");
}

// A Shapefile cut short: GDAL's errors end the import naming the feature, or
// with skip_faulty the features it cannot read are skipped and counted.
TEST_F(ImportRegionsTest, GdalErrorsNameTheFeature) {
  const std::string in = scratch_.path("counties.shp");
  write_fixture("ESRI Shapefile", in);
  const std::string shp = read_file(in);
  write_file(in, shp.substr(0, shp.size() - 60));
  ImportRegionsOptions options;
  options.in = in;
  options.out = out_;
  EXPECT_EXIT(as_program([&] { import_regions(options); }), ::testing::ExitedWithCode(1),
              "counties.shp layer 'counties': feature [0-9]+ \\(id [0-9]+\\): GDAL: .*"
              "--skip-faulty 1");
  EXPECT_FALSE(fs::exists(out_));
  options.skip_faulty = true;
  const std::string err = import(options);
  EXPECT_NE(err.find("skipped 1 features that GDAL could not read or transform, the first "
                     "feature 3 (id 3)"),
            std::string::npos)
      << err;
  EXPECT_EQ(ids().size(), 2u);
}

TEST_F(ImportRegionsTest, UnknownNamesAndUnreadableFilesStopNamingTheChoices) {
  const std::string in = scratch_.path("counties.geojson");
  write_fixture("GeoJSON", in);
  scratch_.write("notes.txt", "not a GIS file\n");
  const struct {
    const char* name;
    std::string in;
    const char* layer;
    const char* id_field;
    const char* message;
  } cases[] = {
      {"layer", in, "states", "", "no layer 'states'; its layers: counties"},
      {"field", in, "", "fips", "layer 'counties': no field 'fips'; its fields: code, NAME"},
      {"not a data set", scratch_.path("notes.txt"), "", "", "not a vector data set"},
      {"missing", scratch_.path("absent.shp"), "", "", "absent.shp: no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRegionsOptions options;
    options.in = c.in;
    options.layer = c.layer;
    options.id_field = c.id_field;
    options.out = out_;
    EXPECT_EXIT(as_program([&] { import_regions(options); }), ::testing::ExitedWithCode(1),
                c.message);
    EXPECT_FALSE(fs::exists(out_));
  }
}

}  // namespace

}  // namespace stsketch

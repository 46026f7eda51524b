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
  OGRLayerH layer = GDALDatasetCreateLayer(dataset, "counties", nullptr,
                                           driver == "ESRI Shapefile" ? wkbPolygon : wkbUnknown,
                                           nullptr);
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
    EXPECT_EQ(import(options),
              "import-regions: skipped 1 features without geometry and 0 rectangles with "
              "coordinates that are not finite\n");
    EXPECT_EQ(read_file(out_), mapped_line(0, 0, 10, 0, 5) + mapped_line(1, 20, 50, 10, 40) +
                                   mapped_line(2, -10, 5, -20, 60));
    EXPECT_EQ(read_file(out_ + ".norm"),
              "dim\tminimum\textent\tside\n0\t-10\t60\t10000\n1\t-20\t80\t10000\n");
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
            "coordinates that are not finite\n");
  EXPECT_EQ(ids().size(), 3u);
  EXPECT_EQ(read_file(out_ + ".norm"),
            "dim\tminimum\textent\tside\n0\t-10\t60\t10000\n1\t-20\t80\t10000\n");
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

/*
 * Describes the commands of stsketch that are not shared stages, from generate to experiment. Each
 * command has an options function with names, defaults and help texts, a read function that turns
 * the parsed Options into a typed argument struct, and a files function that lists the paths the
 * command reads and writes. A CommandEntry at the end of the code ties the three together under
 * the command's name. A failed check only records a usage error in Options, so a read function
 * runs on to its return and has to cope with values it has already refused. The files functions
 * work on the finished struct, so they see paths after "-" and defaults have been resolved.
 */
#include "cli/stsketch_commands.h"

#include <filesystem>

#include "cli/experiment_files.h"
#include "cli/job_arguments.h"
#include "cli/options.h"
#include "cli/run_files.h"
#include "cli/sketch_options.h"
#include "cli/stage_commands.h"
#include "report/sketch_comparison.h"
#include "rtree/node_block.h"
#include "signature/index_file.h"
#include "sketch/sketch_family.h"
#include "storage/block_file.h"
#include "stream/moving_stream.h"

namespace stsketch {

using namespace job_arguments;

namespace {

// The bands are not symmetric around the estimate: est = 100 with se = 0.25 gives [80, 133.3] for
// k = 1 and [57.1, 400] for k = 3. With se = 0.4, k se is 1.2 for k = 3, the upper divisor would
// be negative, and inf is shown instead.
const char* const kBoundsNote =
    "After the estimate and the exact count, a line gives the sketch's relative standard\n"
    "error se and the bands [est / (1 + k se), est / (1 - k se)] for k = 1, 2, 3 (inf\n"
    "when k se >= 1). Small counts are covered otherwise than the theory says: see\n"
    "docs/accuracy.md.\n";

// generate

Options generate_options() {
  // The defaults are taken from kUniformDataset, so the help shows the values the library job
  // itself carries; change them there and not in the texts here.
  return Options(
      "generate",
      "Writes a synthetic region file: points (one drawn value per dimension used as both\n"
      "bounds, uniform or skewed) or map-like clustered rectangles.",
      {{"out", kUniformDataset.out, "the region file to write"},
       {"kind", "points", "points or map"},
       {"dims", default_text(kUniformDataset.dims), "dimensions (points only; map regions have 2)"},
       {"side", default_text(kUniformDataset.side), "extent of the universe [0, side]"},
       {"count", default_text(kUniformDataset.count), "number of regions"},
       {"distribution", default_text(kUniformDataset.distribution),
        "points: 1 uniform, 2 skewed towards 0"},
       kSeedOption});
}

// Fills a.stage through the reference s, and a itself with what is not part of the library's
// parameters (kind and seed). All values are read before the checks, so one run can report several
// problems together.
GenerateArgs read_generate_args(Options& o) {
  GenerateArgs a;
  UniformDatasetParams& s = a.stage;
  s.out = o.text("out");
  a.kind = o.text("kind");
  s.dims = o.integer("dims");
  s.side = o.real("side");
  s.count = o.integer("count");
  s.distribution = o.integer("distribution");
  a.seed = o.seed("seed");
  o.require(a.kind == "points" || a.kind == "map", "--kind: expected points or map");
  // Zero regions are accepted here, unlike in sample, estimate and index, whose region counts
  // start at 1.
  require_range(o, "count", s.count, 0, kMaxCount);
  require_range(o, "dims", s.dims, 1, kMaxDims);
  // Each factor can be within its own bound while the product is far too large: 100,000,000
  // regions x 1,000 dimensions would be 10^11 values. The cast comes before the multiplication so
  // that it is done in 64 bits; 10,000,000 x 100 is exactly the limit of 10^9 and passes.
  o.require(static_cast<long long>(s.count) * s.dims <= kMaxGeneratedValues,
            "--count x --dims: at most " + std::to_string(kMaxGeneratedValues) + " values");
  // Written as a condition that must hold, so a NaN is refused too: every ordered comparison with
  // NaN is false.
  o.require(s.side > 0.0f, "--side: must be positive");
  o.require(s.distribution == 1 || s.distribution == 2,
            "--distribution: 1 (uniform) or 2 (skewed), not " + std::to_string(s.distribution));
  return a;
}

FileUses generate_files(const GenerateArgs& a) { return {writes("out", a.stage.out)}; }

// normalise

Options normalise_options() {
  Options o("normalise",
            "Maps a real data set in one of five text layouts into the universe [0, side]^d\n"
            "and writes it as a region file.",
            {{"in", kNormaliseDataset.in, "the real data set"},
             {"out", kNormaliseDataset.out, "the region file to write"},
             {"dims", default_text(kNormaliseDataset.dims), "dimensions"},
             {"side", default_text(kNormaliseDataset.side), "extent of the universe"},
             {"layout", default_text(kNormaliseDataset.layout), "input layout, 1 to 5"}});
  // The same rectangle, x from 1 to 3 and y from 2 to 4 with id 7, reads "7 1 2 3 4" in layout 1,
  // "1 3 2 4" in layout 2, "7 1 3 2 4" in layout 4 and "1 2 3 4" in layout 5. Layouts 2 and 5 both
  // have four plain numbers in two dimensions, so the file cannot tell them apart and the option
  // has to.
  o.set_notes(
      "layouts (one record per line, values separated by blanks):\n"
      "  1  id, lower corner x y, upper corner x y    (2 dimensions; the id is ignored)\n"
      "  2  per dimension: low high                   (no id)\n"
      "  3  one coordinate per dimension, both bounds (no id; points)\n"
      "  4  id, per dimension: low high               (the region file; the id is ignored)\n"
      "  5  lower corner x y, upper corner x y        (2 dimensions; no id)\n"
      "Ids of the written file are 0, 1, 2, ... in input order.\n");
  return o;
}

// The side is read in double precision here, while generate reads its own as a float; the check
// below keeps it within what a float can hold.
NormaliseArgs read_normalise_args(Options& o) {
  NormaliseArgs a;
  NormaliseDatasetParams& s = a.stage;
  s.in = o.text("in");
  s.out = o.text("out");
  s.dims = o.integer("dims");
  s.side = o.real64("side");
  s.layout = o.integer("layout");
  require_range(o, "dims", s.dims, 1, kMaxDims);
  // The largest float is about 3.4028e38, so the bound keeps a later narrowing from giving
  // infinity: 1e38 passes, 1e39 is refused. Zero, negative values and NaN fail the same condition.
  o.require(s.side > 0.0 && s.side <= 3.4e38, "--side: must be positive (and a float)");
  // The upper bound is the number of layouts listed in the notes of normalise_options; a new
  // layout has to be added in both places.
  require_range(o, "layout", s.layout, 1, 5);
  return a;
}

FileUses normalise_files(const NormaliseArgs& a) {
  // The input's companions are kept apart too: a region file's mapping and
  // ids describe it.
  const NormaliseDatasetParams& s = a.stage;
  return {reads("in", s.in), reads_beside("in", s.in, ".norm"),
          reads_beside("in", s.in, ".ids.tsv"), writes("out", s.out),
          writes_beside("out", s.out, ".norm")};
}

// import-regions

Options import_regions_options() {
  Options o(
      "import-regions",
      "Takes each feature's bounding rectangle from a GIS vector file (any format GDAL\n"
      "reads), maps them into the universe [0, side]^2 with one scale for both axes (the\n"
      "shapes kept; --stretch maps each axis onto [0, side] as normalise does), and writes\n"
      "a region file with REGIONS.ids.tsv (region -> feature) and REGIONS.norm (the\n"
      "mapping and the layer's coordinate reference system).",
      {{"in", "", "the vector file (GeoJSON, Shapefile, GeoPackage, ...)"},
       {"out", "", "the region file to write"},
       {"layer", "-", "the layer (-: the first)"},
       {"id-field", "-", "the field that identifies a feature (-: the feature id)"},
       {"parts", "0", "1: one rectangle per part of a multi-part feature", true},
       {"side", default_text(kNormaliseDataset.side), "extent of the universe"},
       {"crs", "-", "the layer's CRS when the file names none, e.g. EPSG:4326"},
       {"to-crs", "-",
        "reproject every feature into this CRS first, e.g. EPSG:32617 (-: the layer's)"},
       {"stretch", "0", "1: each axis onto [0, side] on its own (the shapes distorted)", true},
       {"skip-faulty", "0",
        "1: skip (and count) features that GDAL cannot read or transform, instead of "
        "failing",
        true}});
  // The split goes by the width of the box: one from -170 to 170 degrees spans 340, more than 180,
  // and becomes two rectangles with one id. The written file can therefore hold more regions than
  // the layer has features.
  o.set_notes(
      "In longitude and latitude, a feature whose box spans more than 180 degrees is split\n"
      "at the antimeridian into a western and an eastern rectangle under the same id.\n"
      "Rectangles wider or taller than half the universe are named in a warning.\n");
  return o;
}

// Options whose "-" means "not given" are turned into empty strings here, so the import itself
// never has to know the command line's placeholder.
ImportRegionsOptions read_import_regions_args(Options& o) {
  ImportRegionsOptions a;
  a.in = o.text("in");
  a.out = o.text("out");
  a.layer = o.text("layer") == "-" ? "" : o.text("layer");
  a.id_field = o.text("id-field") == "-" ? "" : o.text("id-field");
  a.parts = o.boolean("parts");
  a.side = o.real64("side");
  // The two reference systems do different work: source_crs tells what the coordinates mean when
  // the file does not say, to_crs asks for the features to be transformed. Giving the first does
  // not move any coordinate into another system.
  a.source_crs = o.text("crs") == "-" ? "" : o.text("crs");
  a.to_crs = o.text("to-crs") == "-" ? "" : o.text("to-crs");
  a.stretch = o.boolean("stretch");
  a.skip_faulty = o.boolean("skip-faulty");
  o.require(a.side > 0.0 && a.side <= kMaxImportSide, "--side: must be positive (and a float)");
  return a;
}

// The vector file can consist of several files, so its companions are listed as inputs beside it;
// an output must not fall on one of them any more than on the main file.
FileUses import_regions_files(const ImportRegionsOptions& a) {
  FileUses files = {reads_streamed("in", a.in), writes("out", a.out),
                    writes_beside("out", a.out, ".ids.tsv"), writes_beside("out", a.out, ".norm")};
  for (const std::string& companion : gis_companions(a.in)) {
    // The last argument labels the companion by the last four characters of its path, such as
    // ".dbf". Every path from gis_companions must have at least four characters, since a shorter
    // one would make the unsigned subtraction wrap and substr throw.
    files.push_back({FileRole::kRead, companion, "in", companion.substr(companion.size() - 4)});
  }
  return files;
}

// sample

Options sample_options() {
  return Options("sample",
                 "Draws a sample of regions, without replacement, renumbered in draw order.",
                 {{"in", kSampleDataset.in, "the region file to sample"},
                  {"out", kSampleDataset.out, "the region file to write"},
                  {"expected", default_text(kSampleDataset.expected),
                   "the number of regions the source holds"},
                  {"size", default_text(kSampleDataset.size), "the sample size"},
                  kSeedOption});
}

// Both counts start at 1, so neither an empty source nor an empty sample can be asked for. The
// seed is kept beside the stage's parameters and not in them.
SampleArgs read_sample_args(Options& o) {
  SampleArgs a;
  SampleDatasetParams& s = a.stage;
  s.in = o.text("in");
  s.out = o.text("out");
  s.expected = o.integer("expected");
  s.size = o.integer("size");
  a.seed = o.seed("seed");
  require_range(o, "expected", s.expected, 1, kMaxCount);
  require_range(o, "size", s.size, 1, kMaxCount);
  return a;
}

// The drawn regions get new numbers, so the source's id table does not fit the sample and a new
// one is written under the sample's name. The mapping file is an output as well, which lets the
// sample be used without its source.
FileUses sample_files(const SampleArgs& a) {
  const SampleDatasetParams& s = a.stage;
  return {reads("in", s.in),
          reads_beside("in", s.in, ".ids.tsv"),
          reads_beside("in", s.in, ".norm"),
          writes("out", s.out),
          writes_beside("out", s.out, ".ids.tsv"),
          writes_beside("out", s.out, ".norm")};
}

// build-tree

Options build_tree_options() {
  return Options(
      "build-tree",
      "Builds the R*-tree of a region file. An existing tree file is replaced, unless\n"
      "--append is given: then the new tree's nodes are written behind the file's blocks\n"
      "and its root replaces the old one, so the objects already in the file become\n"
      "unreachable (their blocks stay in the file, with the file's own block length).",
      {{"regions", kBuildTree.regions, "the region file"},
       {"tree", kBuildTree.tree, "the tree file"},
       {"block-length", default_text(kBuildTree.block_length), "bytes per block"},
       {"dims", default_text(kBuildTree.dims), "dimensions"},
       {"append", "0", "1: write behind an existing tree file (its objects are lost)", true},
       {"packed", "0", "1: bulk-load the regions (STR packing) instead of inserting them", true}});
}

// Checks --dims first, because the smallest usable block length depends on it, and only then
// --block-length.
BuildTreeArgs read_build_tree_args(Options& o) {
  BuildTreeArgs a;
  BuildTreeParams& s = a.stage;
  s.regions = o.text("regions");
  s.tree = o.text("tree");
  s.block_length = o.integer("block-length");
  s.dims = o.integer("dims");
  a.append = o.boolean("append");
  a.packed = o.boolean("packed");
  require_range(o, "dims", s.dims, 1, kMaxDims);
  // Goes on only while no error is recorded: node_block::capacity must not be asked about a
  // dimension count that was just refused. A bad block length beside another error is therefore
  // reported only once the other one is corrected.
  if (o.ok()) {
    // The smallest block that holds the five entries a node needs.
    long long minimum = 8;
    // Tries block lengths one byte at a time until a node holds five entries; if four fit in 199
    // bytes and five in 200, the minimum is 200. This relies on capacity not falling as blocks
    // grow. The first condition ends the search at kMaxBlockLength when the dimensions are too
    // many for any smaller block.
    while (minimum < kMaxBlockLength &&
           node_block::capacity(static_cast<int>(minimum), s.dims) < 5) {
      ++minimum;
    }
    require_range(o, "block-length", s.block_length, minimum, kMaxBlockLength);
  }
  // Appending keeps the blocks of the old file and packing replaces the file, so the two requests
  // contradict each other; either one alone passes.
  o.require(!(a.packed && a.append),
            "--packed: a packed tree replaces the file; not with --append");
  return a;
}

// With --append the tree file is read too; it is the same file.
FileUses build_tree_files(const BuildTreeArgs& a) {
  return {reads("regions", a.stage.regions), writes("tree", a.stage.tree)};
}

// nearest and range

Options nearest_options() {
  // The answers carry no point number: the line position alone joins an answer to its point. An
  // empty tree still gives one line per point, so the two files stay in step.
  return Options("nearest",
                 "Per point of POINTS (\"x y\" a line) the id of the nearest object of the tree,\n"
                 "one a line in input order; -1 for an empty tree. The tree is only read.",
                 {{"tree", "", "the tree file"},
                  {"points", "", "the points, one a line"},
                  {"out", "-", "the answers to write (-: standard output)"},
                  kThreadsOption});
}

NearestArgs read_nearest_args(Options& o) {
  NearestArgs a;
  a.tree = o.text("tree");
  a.points = o.text("points");
  // The "-" is kept as it is, unlike the placeholders that import-regions empties: here it names a
  // real destination, standard output.
  a.out = o.text("out");
  a.threads = o.integer("threads");
  // The range starts at 0, not 1, and experiment checks its own --threads against the same two
  // bounds.
  require_range(o, "threads", a.threads, 0, kMaxThreads);
  return a;
}

FileUses nearest_files(const NearestArgs& a) {
  return {reads("tree", a.tree), reads_streamed("points", a.points), writes("out", a.out)};
}

// With --ids 1 a rectangle still takes exactly one line, however many objects meet it, so line k
// of the answers belongs to line k of the rectangles in both forms.
Options range_options() {
  return Options(
      "range",
      "Per rectangle of RECTS (\"xlow xhigh ylow yhigh\" a line) the number of objects of\n"
      "the tree that meet it, or with --ids 1 their ids, one line each in input order.\n"
      "The tree is only read.",
      {{"tree", "", "the tree file"},
       {"rects", "", "the rectangles, one a line"},
       {"out", "-", "the answers to write (-: standard output)"},
       {"ids", "0", "1: the ids found instead of their number", true}});
}

// There is no range to check: the values are paths and one boolean. The rectangles themselves are
// data and are not looked at while the command line is read.
RangeArgs read_range_args(Options& o) {
  RangeArgs a;
  a.tree = o.text("tree");
  a.rects = o.text("rects");
  a.out = o.text("out");
  a.ids = o.boolean("ids");
  return a;
}

FileUses range_files(const RangeArgs& a) {
  return {reads("tree", a.tree), reads_streamed("rects", a.rects), writes("out", a.out)};
}

// estimate

Options estimate_options() {
  // The defaults come from the library's kEstimateFromSignatures, which index uses too, so both
  // commands name the same files and the same sketch when nothing is given.
  const EstimateParams& job = kEstimateFromSignatures;
  Options o(
      "estimate",
      "Estimates how many distinct airplanes were in a rectangle during an interval from\n"
      "the signature file, beside the exact count from the sorted stream. With --bbox the\n"
      "rectangle is in real units and --from/--to in the positions' own times; without\n"
      "--stream (or with --stream -) the sketches alone answer, with no exact count.",
      with_sketch_options(
          {{"regions", job.regions, "the region file"},
           {"signatures", job.signatures, "the signature file"},
           {"stream", job.stream,
            "the sorted position stream (-: none, the sketches alone; with --bbox, none "
            "unless given)"},
           {"bbox", "-",
            "X1,Y1,X2,Y2: the rectangle in the regions' source coordinates (or --bbox-crs), "
            "mapped as locate maps positions; --from/--to are then instants (ISO-8601 or "
            "epoch) when the stream has time buckets, else timestamps"},
           {"bbox-crs", "-", "the CRS of --bbox, e.g. EPSG:4326 (-: the regions' own)"},
           {"times", "-",
            "the time buckets STREAM.time.tsv (-: beside --stream, else beside the stream "
            "that the signatures' sidecar names)"},
           {"x-low", default_text(job.query[0]), "query rectangle"},
           {"x-high", default_text(job.query[1]), "query rectangle"},
           {"y-low", default_text(job.query[2]), "query rectangle"},
           {"y-high", default_text(job.query[3]), "query rectangle"},
           {"from", default_text(job.interval[0]), "first timestamp of the interval (included)"},
           {"to", default_text(job.interval[1]), "last timestamp of the interval (included)"},
           {"expected", default_text(job.expected), "the number of regions the region file holds"},
           {"airplanes", default_text(job.airplanes), "every airplane id lies below this"},
           {"n", default_text(job.sketch.n), "bit vectors per signature, as for the file"},
           {"bitlen", default_text(job.sketch.bitlen), "bits per bit vector, as for the file"},
           {"pcsa", default_text(job.sketch.stochastic_averaging), "PCSA mode, as for the file",
            true},
           {"index", "0", "1: answer through the index of the whole signature file", true},
           kEstimatorOption}));
  o.set_notes(kBoundsNote);
  return o;
}

// Reads one of two forms of the query. With --bbox the rectangle and the times go into a.real in
// the user's units; without it they go into p.query and p.interval in the units of the universe
// and the timestamps. Options that belong to the other form are refused instead of silently
// ignored.
EstimateArgs read_estimate_args(Options& o) {
  EstimateArgs a;
  EstimateParams& p = a.stage;
  p.regions = o.text("regions");
  p.signatures = o.text("signatures");
  a.real_units = o.given("bbox");
  // An empty stream means no exact count. That is the case for "--stream -", and also for --bbox
  // without --stream, where the default file name is not used. Without --bbox the default applies:
  // plain "estimate" reads the stream of kEstimateFromSignatures.
  p.stream =
      o.text("stream") == "-" || (a.real_units && !o.given("stream")) ? "" : o.text("stream");
  if (a.real_units) {
    // parse_bbox stores its result in a.real as a side effect of the check, so this call has to
    // stay even if the message were to go.
    o.require(parse_bbox(o.text("bbox"), &a.real),
              "--bbox: expected X1,Y1,X2,Y2, four numbers with X1 <= X2 and Y1 <= Y2");
    // The four coordinates have defaults, so their values cannot show whether the user typed them;
    // given() can. The same holds for --from and --to in the next check, whose defaults are plain
    // timestamps and would be meaningless as instants.
    o.require(!o.given("x-low") && !o.given("x-high") && !o.given("y-low") && !o.given("y-high"),
              "--bbox: the rectangle is given once, not with --x-low ... --y-high");
    o.require(o.given("from") && o.given("to"), "--bbox: needs --from and --to");
    a.real.crs = o.text("bbox-crs") == "-" ? "" : o.text("bbox-crs");
    // The two ends stay text here because their meaning is still open: an instant such as an
    // ISO-8601 date when the stream has time buckets, a timestamp number otherwise.
    a.real.from = o.text("from");
    a.real.to = o.text("to");
    a.times = o.text("times") == "-" ? "" : o.text("times");
  } else {
    o.require(!o.given("bbox-crs") && !o.given("times"), "--bbox-crs, --times: need --bbox");
    p.query[0] = o.real("x-low");
    p.query[1] = o.real("x-high");
    p.query[2] = o.real("y-low");
    p.query[3] = o.real("y-high");
    p.interval[0] = o.real("from");
    p.interval[1] = o.real("to");
  }
  p.expected = o.integer("expected");
  p.airplanes = o.integer("airplanes");
  p.index = o.boolean("index");
  // Has to come before the next two calls, which work on the finished p.sketch: the saturation
  // check needs its sizes, and --estimator is refused for kinds other than PCSA. The false result
  // for a damaged or disagreeing sidecar is no usage error; it is kept in sketch_known so that the
  // command can fail after the usage errors are told.
  a.sketch_known = read_sketch_options(o, p.signatures, &p.sketch);
  require_unsaturated(o, p.sketch, p.airplanes, "airplanes");
  read_estimator_option(o, &p.sketch);
  require_range(o, "expected", p.expected, 1, kMaxCount);
  require_range(o, "airplanes", p.airplanes, 1, kMaxCount);
  // Equal bounds pass, here and in the two checks below, because both ends are included: --from 5
  // --to 5 asks about the single timestamp 5.
  o.require(p.query[0] <= p.query[1], "--x-low: must not exceed --x-high");
  o.require(p.query[2] <= p.query[3], "--y-low: must not exceed --y-high");
  o.require(p.interval[0] <= p.interval[1], "--from: must not exceed --to");
  return a;
}

// The list depends on the form of the query. The signature file's sidecar is in it either way,
// since the sketch is read from there.
FileUses estimate_files(const EstimateArgs& a) {
  const EstimateParams& p = a.stage;
  FileUses files = {reads("regions", p.regions), reads("signatures", p.signatures),
                    reads_beside("signatures", p.signatures, ".meta")};
  // An empty stream means that none is used, so no path is listed for it.
  if (!p.stream.empty()) files.push_back(reads("stream", p.stream));
  // Real units need the regions' mapping to bring the rectangle into the universe. The time
  // buckets are the file given by --times, or else the one beside the stream; with neither a
  // --times file nor a stream, no time file is listed.
  if (a.real_units) {
    files.push_back(reads_beside("regions", p.regions, ".norm"));
    if (!a.times.empty()) {
      files.push_back(reads("times", a.times));
    } else if (!p.stream.empty()) {
      files.push_back(reads_beside("stream", p.stream, ".time.tsv"));
    }
  }
  return files;
}

// index

Options index_options() {
  const EstimateParams& job = kEstimateFromSignatures;
  return Options(
      "index",
      "Writes the index of a signature file over a region file (with the aggregated\n"
      "signatures when asked), which estimate and evaluate then map in place of\n"
      "reading the records and building it: FILE.idx beside the signature file FILE.",
      with_sketch_options(
          {{"signatures", job.signatures, "the signature file"},
           {"regions", job.regions, "the region file"},
           {"expected", default_text(job.expected), "the number of regions the region file holds"},
           {"n", default_text(job.sketch.n), "bit vectors per signature, as for the file"},
           {"bitlen", default_text(job.sketch.bitlen), "bits per bit vector, as for the file"},
           {"pcsa", default_text(job.sketch.stochastic_averaging), "PCSA mode, as for the file",
            true},
           {"aggregate", "0", "1: with the aggregated signatures (large queries)", true},
           {"out", "-", "the index file (-: the signature file's name with .idx)"}}));
}

// Reads the signature path first, since both the default output name and the sidecar lookup are
// derived from it.
IndexArgs read_index_args(Options& o) {
  IndexArgs a;
  a.signatures = o.text("signatures");
  a.regions = o.text("regions");
  a.expected = o.integer("expected");
  a.aggregate = o.boolean("aggregate");
  // With "-" the name follows the signature file: a.sig gives a.sig.idx. The resolved path is
  // stored, so index_files lists the real output even when --out was not given.
  a.out = o.text("out") == "-" ? index_file_path(a.signatures) : o.text("out");
  a.sketch_known = read_sketch_options(o, a.signatures, &a.params);
  require_range(o, "expected", a.expected, 1, kMaxCount);
  return a;
}

FileUses index_files(const IndexArgs& a) {
  return {reads("signatures", a.signatures), reads_beside("signatures", a.signatures, ".meta"),
          reads("regions", a.regions), writes("out", a.out)};
}

// merge

Options merge_options() {
  // The sketch options are spelled out here instead of being added by with_sketch_options, and
  // their help limits them to inputs without sidecars. Their names have to remain those that
  // read_sketch_options looks up.
  return Options(
      "merge",
      "Merges signature files of one stream's shards (split by airplanes) record by record\n"
      "on (timestamp, region): PCSA signatures are OR-ed, HLL, ULL and ELL registers united.\n"
      "usage: stsketch merge --out FILE [options] A B ...; the inputs' sidecars must\n"
      "describe the same sketch (without sidecars, the options say what they hold).",
      {{"out", "", "the merged signature file to write"},
       {"sketch", "pcsa", "without sidecars: pcsa, hll, ull or ell"},
       {"n", "16", "without sidecars: bit vectors per PCSA signature"},
       {"bitlen", "24", "without sidecars: bits per bit vector"},
       {"pcsa", "1", "without sidecars: 1 PCSA mode, 0 plain (given as --pcsa 0 or 1)"},
       {"registers", "64", "without sidecars: registers per HLL / ULL sketch"},
       {"width", "6", "without sidecars: bits per HLL register"},
       {"hash-seed", "0", "without sidecars: seed of the airplane id hash"},
       {"t", "2", "without sidecars: ELL fraction bits"},
       {"d", "16", "without sidecars: ELL values kept below a register's maximum"}});
}

// The inputs are plain words on the command line, not option values, and their order matters for
// the sketch: the first one decides what the others are expected to hold.
MergeArgs read_merge_args(Options& o) {
  MergeArgs a;
  a.out = o.text("out");
  a.inputs = o.words();
  // One input is enough to pass; only an empty list is refused. The error is merely recorded, so
  // the lines below still run with an empty list, and the test for it there keeps a.inputs[0] from
  // reading an element that does not exist.
  o.require(!a.inputs.empty(), "no signature files to merge");
  // The sketch: the first input's sidecar with the options given checked
  // against it, or the options alone.
  a.sketch_known = read_sketch_options(o, a.inputs.empty() ? "" : a.inputs[0], &a.params);
  return a;
}

FileUses merge_files(const MergeArgs& a) {
  FileUses files;
  for (const std::string& input : a.inputs) {
    // Built by hand with an empty option name, since an input is a word and no option can be named
    // for it. Its sidecar is listed too, so neither the merged file nor the merged sidecar may
    // take the place of any input's files.
    files.push_back({FileRole::kRead, input, ""});
    files.push_back({FileRole::kRead, input + ".meta", "", ".meta"});
  }
  files.push_back(writes("out", a.out));
  files.push_back(writes_beside("out", a.out, ".meta"));
  return files;
}

// experiment

Options experiment_options() {
  // A default-constructed ExperimentConfig supplies the default values, so the struct is the one
  // place to change them. The first list ends with --positions so that the options on reading
  // positions files come directly after it; --threads is listed here because with_position_options
  // leaves it to the command.
  const ExperimentConfig defaults;
  return Options(
      "experiment",
      "Runs the whole chain in one directory: regions, tree, stream, sorted stream,\n"
      "signatures, query workload and evaluation, with the accuracy report and pictures.",
      with_sketch_options(with_position_options(
          {{"dir", defaults.dir, "the directory for every file of the experiment"},
           {"regions", "-", "an existing region file (-: synthetic regions)"},
           {"regions-from", "-", "a GIS file whose regions are imported (import-regions)"},
           {"parts", "0", "with --regions-from: one rectangle per part of a multi-part feature",
            true},
           {"crs", "-", "with --regions-from: the layer's CRS when the file names none"},
           {"to-crs", "-", "with --regions-from: reproject every feature into this CRS first"},
           {"stretch", "0", "with --regions-from: each axis onto the universe on its own", true},
           {"positions", "-", "a positions CSV to locate (locate) instead of airplanes"}},
          {{"synthetic", default_text(defaults.synthetic),
            "the number of synthetic map-like regions"},
           {"airplanes", default_text(defaults.airplanes), "airplanes"},
           {"timestamps", default_text(defaults.timestamps), "timestamps"},
           {"queries", default_text(defaults.queries), "queries of the workload"},
           {"side", default_text(defaults.side),
            "side of each query square (with --positions: chosen from the data unless given)"},
           {"interval", default_text(defaults.interval),
            "timestamps per query interval (with --positions: chosen from the data unless "
            "given)"},
           {"n", default_text(defaults.n), "bit vectors per signature"},
           {"bitlen", default_text(defaults.bitlen), "bits per bit vector (a multiple of 8)"},
           {"pcsa", default_text(defaults.pcsa), "1: PCSA signatures", true},
           {"aggregate", default_text(defaults.aggregate),
            "1: evaluate with the aggregated signatures", true},
           {"sketches", "-",
            "compare these kinds at equal memory, e.g. pcsa,hll,ull (with --positions or "
            "--regions-from, pcsa,hll,ull unless --sketch or --sketches is given)"},
           {"budgets", "-",
            "with --sketches: bits per record, e.g. 384,768 (default: n * bitlen and twice that)"},
           {"memory", "0",
            "MB the sort's runs in formation may take (per rank with stsketch-mpi); 0: the "
            "default run size"},
           kSeedOption,
           kThreadsOption})));
}

// The order of the steps matters: the sketch lists are parsed and checked against each other
// before real data chooses a default comparison, and the side and interval are replaced by 0
// before their own checks. Later checks use given() to tell a typed value from a default.
ExperimentConfig read_experiment_args(Options& o) {
  ExperimentConfig c;
  c.dir = o.text("dir");
  c.regions = o.text("regions") == "-" ? "" : o.text("regions");
  c.synthetic = o.integer("synthetic");
  c.airplanes = o.integer("airplanes");
  c.timestamps = o.integer("timestamps");
  c.queries = o.integer("queries");
  c.side = o.real("side");
  c.interval = o.integer("interval");
  c.n = o.integer("n");
  c.bitlen = o.integer("bitlen");
  c.pcsa = o.boolean("pcsa");
  c.aggregate = o.boolean("aggregate");
  SketchParams sketch;
  // The experiment creates its signature files itself, so there is no sidecar to consult: the
  // sketch comes from the options alone and the result need not be kept.
  read_sketch_options(o, "", &sketch);
  c.sketch = sketch;
  // The parser runs only when the option was typed, because || stops at the first true operand.
  // The placeholder "-" is thus never parsed and c.compare stays empty, which below means a single
  // sketch. The next check treats --budgets in the same way.
  o.require(!o.given("sketches") || parse_sketch_list(o.text("sketches"), &c.compare),
            "--sketches: expected kinds from " + sketch_names("and") + " separated by commas");
  o.require(!o.given("budgets") || parse_budget_list(o.text("budgets"), &c.budgets),
            "--budgets: expected bit counts separated by commas");
  // Stands before the default comparison for real data is filled in, so --budgets needs a typed
  // --sketches even with --positions or --regions-from. Moved below that step, it would accept
  // such a command line.
  o.require(c.budgets.empty() || !c.compare.empty(), "--budgets: needs --sketches");
  o.require(c.compare.empty() || !o.given("sketch"), "--sketch and --sketches exclude each other");
  // Real data: the sketches side by side, unless one is asked for.
  const bool real_data = o.given("positions") || o.given("regions-from");
  if (real_data && !o.given("sketches") && !o.given("sketch")) {
    c.compare = {SketchKind::kPcsa, SketchKind::kHll, SketchKind::kUll};
  }
  // Plans the comparison here only to find its problems early; experiment_files makes the plan
  // again for the file names. After an earlier error the lists may be incomplete, so nothing is
  // planned from them.
  if (!c.compare.empty() && o.ok()) {
    std::string problem;
    // Without --budgets these are n * bitlen and twice that: n = 16 and bitlen = 24 give 384 and
    // 768 bits per record.
    const std::vector<int> budgets = comparison_budgets(c.budgets, c.n, c.bitlen);
    const std::vector<ComparedSketch> plan =
        plan_comparison(c.compare, budgets, comparison_base(c), &problem);
    // An empty plan is the sign of failure, and problem then holds the text for the user.
    o.require(!plan.empty(), problem);
    // With a positions file the airplanes come from the data and --airplanes is refused further
    // down, so there is no number yet to check the sketches against. Otherwise each planned sketch
    // has to hold them, and a single one that is too small refuses the command.
    if (!o.given("positions")) {
      for (const ComparedSketch& s : plan) {
        require_unsaturated(o, s.params, c.airplanes, "airplanes");
        require_ids_fit(o, s.params, c.airplanes, "airplanes");
      }
    }
  } else if (!o.given("positions")) {
    // The configuration keeps n, bitlen and pcsa beside c.sketch, not in it. The checks need one
    // complete set of parameters, so they get a copy, and c.sketch itself is left as it was read.
    SketchParams one = c.sketch;
    one.n = c.n;
    one.bitlen = c.bitlen;
    one.stochastic_averaging = c.pcsa;
    require_unsaturated(o, one, c.airplanes, "airplanes");
    require_ids_fit(o, one, c.airplanes, "airplanes");
  }
  c.seed = o.seed("seed");
  c.parameters = o.values();
  c.json = o.text("json") == "-" ? "" : o.text("json");
  c.regions_from = o.text("regions-from") == "-" ? "" : o.text("regions-from");
  c.import.parts = o.boolean("parts");
  c.import.source_crs = o.text("crs") == "-" ? "" : o.text("crs");
  c.import.to_crs = o.text("to-crs") == "-" ? "" : o.text("to-crs");
  c.import.stretch = o.boolean("stretch");
  // Looks at given() and not at the values, so even "--parts 0" is refused without --regions-from.
  o.require(!c.regions_from.empty() ||
                !(o.given("parts") || o.given("crs") || o.given("to-crs") || o.given("stretch")),
            "--parts, --crs, --to-crs, --stretch: need --regions-from");
  c.positions = o.text("positions") == "-" ? "" : o.text("positions");
  if (!c.positions.empty()) {
    // Queries where the positions are, of a size the data ask for.
    c.queries_from_data = true;
    // Zero stands for "choose from the data". The checks of side and interval below let it pass
    // only when --positions is used and the option was not typed, so a typed --side 0 is still an
    // error.
    if (!o.given("side")) c.side = 0.0f;
    if (!o.given("interval")) c.interval = 0;
  }
  // Reads --threads along with the position options, so the experiment's own thread count is
  // copied from c.locate and both always agree.
  read_locate_options(o, &c.locate);
  c.threads = c.locate.threads;
  o.require(c.regions.empty() || c.regions_from.empty(),
            "--regions and --regions-from exclude each other");
  o.require(c.positions.empty() || !c.regions.empty() || !c.regions_from.empty(),
            "--positions: needs --regions-from (or --regions with its .norm mapping)");
  o.require(c.positions.empty() || !(o.given("airplanes") || o.given("timestamps")),
            "--positions: the positions replace --airplanes and --timestamps");
  // The synthetic count matters only when no regions are supplied. Its bound is kMaxStreamRegions,
  // tighter in purpose than the general count: the regions go on into a stream.
  if (c.regions.empty() && c.regions_from.empty()) {
    require_range(o, "synthetic", c.synthetic, 1, kMaxStreamRegions);
  }
  o.require(!((o.given("regions") || o.given("regions-from")) && o.given("synthetic")),
            "--regions and --synthetic exclude each other");
  require_range(o, "airplanes", c.airplanes, 1, kMaxCount);
  require_range(o, "timestamps", c.timestamps, 1, kMaxTimestamps);
  require_range(o, "queries", c.queries, 0, kMaxQueries);
  o.require(c.side > 0.0f || (c.queries_from_data && !o.given("side")), "--side: must be positive");
  // Without positions the interval must fit the stream: with 100 timestamps, 100 passes and 101 is
  // refused. With positions --timestamps plays no part, so that comparison is dropped and only the
  // general bound of the next check remains.
  o.require((c.interval >= 1 || (c.queries_from_data && !o.given("interval"))) &&
                (c.interval <= c.timestamps || !c.positions.empty()),
            "--interval: must lie between 1 and --timestamps");
  // A positions file's timestamps are bounded as the query workload bounds them.
  o.require(c.interval <= kMaxTimestamps, "--interval: at most " + std::to_string(kMaxTimestamps));
  require_signature_parameters(o, c.n, c.bitlen);
  require_range(o, "threads", c.threads, 0, kMaxThreads);
  c.memory = o.integer("memory");
  require_range(o, "memory", c.memory, 0, kMaxSortMemory);
  // Both numbers can pass their own checks and still ask for 10^14 flags, hence the 64-bit
  // product. The limit is 2^31, so 1,000 queries allow at most 2,147,483 airplanes.
  o.require(static_cast<long long>(c.queries) * c.airplanes <= kMaxFlagBytes,
            "--queries x --airplanes: at most " + std::to_string(kMaxFlagBytes) +
                " (a flag per query and airplane)");
  return c;
}

// Every file the experiment reads and writes, those in its directory named
// by "dir" with their names (cli/experiment_files.h). The record is written by
// the experiment itself, as --json.
FileUses experiment_files(const ExperimentConfig& c) {
  FileUses files;
  // Joins the name to --dir and also keeps it as the label, so files that all come from the one
  // option can be told apart.
  const auto in_dir = [&c](const std::string& name) {
    return FileUse{FileRole::kWrite, (std::filesystem::path(c.dir) / name).string(), "dir", name};
  };
  // Supplied regions are inputs together with their mapping and id table; synthetic ones appear
  // only among the outputs in the directory.
  if (!c.regions.empty()) {
    files.push_back(reads("regions", c.regions));
    files.push_back(reads_beside("regions", c.regions, ".norm"));
    files.push_back(reads_beside("regions", c.regions, ".ids.tsv"));
  }
  if (!c.regions_from.empty()) files.push_back(reads_streamed("regions-from", c.regions_from));
  if (!c.positions.empty()) files.push_back(reads_streamed("positions", c.positions));
  // The first sketch of a comparison is stored as signatures.sig, just like a single sketch, so
  // later steps find it under one name in both cases.
  std::vector<std::string> sketch_files = {"signatures.sig"};
  if (!c.compare.empty()) {
    std::string problem;
    // Uses the same arguments as read_experiment_args, so the labels match the plan checked there.
    // The problem text is dropped because it was reported at that point.
    const std::vector<ComparedSketch> plan = plan_comparison(
        c.compare, comparison_budgets(c.budgets, c.n, c.bitlen), comparison_base(c), &problem);
    // Starts at 1 because plan[0] already has signatures.sig: a plan of three adds two files,
    // named by the labels of the second and third. An empty plan adds none, since 1 < 0 is false.
    for (std::size_t k = 1; k < plan.size(); ++k) sketch_files.push_back(plan[k].label + ".sig");
  }
  for (const ExperimentOutput& file : experiment_outputs(c, sketch_files)) {
    files.push_back(in_dir(file.name));
  }
  // Listed by hand because the experiment writes this record itself.
  if (!c.json.empty()) files.push_back(writes("json", c.json));
  return files;
}

}  // namespace

// The entry's type parameter is the struct that .read returns and .files takes, so the compiler
// checks that the functions belong together. The names in .context are options the same command
// declares and have to follow when one is renamed. Designated initialisers must keep the order of
// the struct's members, and members left out get their defaults. A const at namespace scope is
// visible to other sources only through an earlier extern declaration.
const CommandEntry<GenerateArgs> kGenerateCommand = {
    .name = "generate",
    .summary = "write a synthetic region file (points, or map-like rectangles)",
    .options = generate_options,
    .read = read_generate_args,
    .files = generate_files,
    .context = {"out"},
    .refuse_outputs = true,
    .record = true,
};

const CommandEntry<NormaliseArgs> kNormaliseCommand = {
    .name = "normalise",
    .summary = "map a real data set into the universe",
    .options = normalise_options,
    .read = read_normalise_args,
    .files = normalise_files,
    .context = {"in", "out"},
    .refuse_outputs = true,
    .record = true,
};

// Its argument type is the library's ImportRegionsOptions itself, with no wrapper struct, because
// the command has nothing to add to it.
const CommandEntry<ImportRegionsOptions> kImportRegionsCommand = {
    .name = "import-regions",
    .summary = "take the regions of a GIS file (GDAL) into the universe",
    .options = import_regions_options,
    .read = read_import_regions_args,
    .files = import_regions_files,
    .context = {"in", "out"},
    .record = true,
};

const CommandEntry<SampleArgs> kSampleCommand = {
    .name = "sample",
    .summary = "draw a sample of a region file",
    .options = sample_options,
    .read = read_sample_args,
    .files = sample_files,
    .context = {"in", "out"},
    .refuse_outputs = true,
    .record = true,
};

const CommandEntry<BuildTreeArgs> kBuildTreeCommand = {
    .name = "build-tree",
    .summary = "build the R*-tree of a region file",
    .options = build_tree_options,
    .read = read_build_tree_args,
    .files = build_tree_files,
    .context = {"regions", "tree"},
    .refuse_outputs = true,
    .record = true,
};

const CommandEntry<NearestArgs> kNearestCommand = {
    .name = "nearest",
    .summary = "answer nearest-object queries of a tree file",
    .options = nearest_options,
    .read = read_nearest_args,
    .files = nearest_files,
    .context = {"tree", "points", "out"},
    .record = true,
};

const CommandEntry<RangeArgs> kRangeCommand = {
    .name = "range",
    .summary = "answer range queries of a tree file",
    .options = range_options,
    .read = read_range_args,
    .files = range_files,
    .context = {"tree", "rects", "out"},
    .record = true,
};

const CommandEntry<EstimateArgs> kEstimateCommand = {
    .name = "estimate",
    .summary = "estimate one query from signatures, beside the exact count",
    .options = estimate_options,
    .read = read_estimate_args,
    .files = estimate_files,
    .context = {"regions", "signatures", "stream"},
    .record = true,
};

const CommandEntry<IndexArgs> kIndexCommand = {
    .name = "index",
    .summary = "write the index file of a signature file for estimate and evaluate",
    .options = index_options,
    .read = read_index_args,
    .files = index_files,
    .context = {"signatures", "regions", "out"},
    .record = true,
};

// takes_words is what admits the input files, which have no option name; read_merge_args fetches
// them with o.words().
const CommandEntry<MergeArgs> kMergeCommand = {
    .name = "merge",
    .summary = "merge the signature files of a stream's shards",
    .options = merge_options,
    .read = read_merge_args,
    .files = merge_files,
    .context = {"out"},
    .record = true,
    .takes_words = true,
};

// Sets commits_itself where the other entries here set record: the experiment writes its own
// record, which is why experiment_files adds the --json path itself.
const CommandEntry<ExperimentConfig> kExperimentCommand = {
    .name = "experiment",
    .summary = "run the whole chain and write the accuracy report",
    .options = experiment_options,
    .read = read_experiment_args,
    .files = experiment_files,
    .context = {"dir", "regions"},
    .commits_itself = true,
};

}  // namespace stsketch

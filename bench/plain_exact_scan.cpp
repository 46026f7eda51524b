// The exact answers of a query file, as one would first write the program:
// the regions and the queries read with fscanf, the sorted stream read in
// blocks with fread, four integers parsed a line, and per query a bitmap of
// the airplanes seen in it. The yardstick of job 5 as a whole command; it
// prints one answer a line, which must equal the query file's last column.
//
// usage: plain_exact_scan REGIONS QUERIES STREAM AIRPLANES

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: plain_exact_scan REGIONS QUERIES STREAM AIRPLANES\n", stderr);
    return 2;
  }
  const long airplanes = std::strtol(argv[4], nullptr, 10);
  if (airplanes < 1) return 2;
  struct Box {
    float x0, x1, y0, y1;
  };
  std::vector<Box> regions;
  std::FILE* file = std::fopen(argv[1], "r");
  if (file == nullptr) return 1;
  int id;
  Box b;
  while (std::fscanf(file, "%d %f %f %f %f", &id, &b.x0, &b.x1, &b.y0, &b.y1) == 5) {
    regions.push_back(b);
  }
  std::fclose(file);
  struct Query {
    Box box;
    float first, last;
    int answer;
  };
  std::vector<Query> queries;
  file = std::fopen(argv[2], "r");
  if (file == nullptr) return 1;
  Query q;
  while (std::fscanf(file, "%f %f %f %f %f %f %d", &q.box.x0, &q.box.x1, &q.box.y0, &q.box.y1,
                     &q.first, &q.last, &q.answer) == 7) {
    queries.push_back(q);
  }
  std::fclose(file);
  // The queries that meet each region (touching counts).
  std::vector<std::vector<int>> of_region(regions.size());
  for (std::size_t r = 0; r < regions.size(); ++r) {
    const Box& g = regions[r];
    for (std::size_t k = 0; k < queries.size(); ++k) {
      const Box& a = queries[k].box;
      if (a.x0 <= g.x1 && g.x0 <= a.x1 && a.y0 <= g.y1 && g.y0 <= a.y1) {
        of_region[r].push_back(static_cast<int>(k));
      }
    }
  }
  const std::size_t words = (static_cast<std::size_t>(airplanes) + 63) / 64;
  std::vector<std::uint64_t> seen(queries.size() * words);
  file = std::fopen(argv[3], "rb");
  if (file == nullptr) return 1;
  std::vector<char> buffer(1 << 20);
  std::size_t kept = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file);
    const char* p = buffer.data();
    const char* const end = p + kept + got;
    for (;;) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (newline == nullptr) break;  // a partial line (or none): read more
      int v[4];
      const char* s = p;
      for (int k = 0; k < 4; ++k) {
        while (s < newline && *s == ' ') ++s;
        const auto parsed = std::from_chars(s, newline, v[k]);
        if (parsed.ec != std::errc()) return 1;
        s = parsed.ptr;
      }
      if (v[2] < 0 || v[2] >= airplanes) return 1;
      if (v[1] >= 0 && static_cast<std::size_t>(v[1]) < regions.size()) {
        for (const int k : of_region[static_cast<std::size_t>(v[1])]) {
          const double t = v[0];
          if (queries[k].first <= t && t <= queries[k].last) {
            seen[k * words + (v[2] >> 6)] |= std::uint64_t{1} << (v[2] & 63);
          }
        }
      }
      p = newline + 1;
    }
    kept = static_cast<std::size_t>(end - p);
    std::memmove(buffer.data(), p, kept);
    if (got == 0) break;
  }
  std::fclose(file);
  for (std::size_t k = 0; k < queries.size(); ++k) {
    long count = 0;
    for (std::size_t i = 0; i < words; ++i) count += std::popcount(seen[k * words + i]);
    std::printf("%ld\n", count);
  }
  return 0;
}

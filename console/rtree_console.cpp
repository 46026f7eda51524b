/*
 * Runs a prompt-driven command loop over one tree and the cache serving it. The loop matches a
 * whole line to a command, whose dialogue collects file names and sizes and then builds, opens or
 * queries the tree. Queries report their I/O as the growth of the cache's fault counter. Every
 * read goes through read_line(), which records the end of the input in input_ended_; callers
 * consult that flag because a false answer or a kept default can also mean the input ran out. The
 * tree holds a plain pointer to the cache, so the tree is always dropped or redirected before its
 * cache is destroyed.
 */
#include "console/rtree_console.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "base/error.h"
#include "containers/ordered_list.h"
#include "storage/block_file.h"

namespace stsketch {

namespace {

// A line as a decimal integer: leading blanks, a sign and digits; whatever
// follows is ignored, and text that is not a number gives 0. A number beyond
// the int range is the nearest int, never a wrapped one.
int to_int(const std::string& line) {
  // strtol itself stops at the limits of long; the clamp covers platforms where long is wider than
  // int. "3000000000" gives 2147483647 either way.
  const long value = std::strtol(line.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// The most bytes a cache may take.
constexpr long long kMaxCacheBytes = 1LL << 30;

// A line as a decimal number, read in double precision and stored in single
// precision; text that is not a number gives 0.
float to_float(const std::string& line) {
  return static_cast<float>(std::strtod(line.c_str(), nullptr));
}

// Keeps a tree that the user declined to free for the rest of the process:
// destroying it would write it back. It stays reachable, so that it counts as
// kept rather than lost.
void keep_unwritten(std::unique_ptr<RTree> tree) {
  // The vector is allocated and never deleted, so no destructor at exit reaches the trees. Nothing
  // may use a kept tree afterwards: close() destroys its cache next.
  static auto* const kept = new std::vector<RTree*>();
  kept->push_back(tree.release());
}

}  // namespace

RTreeConsole::RTreeConsole() { print_banner(); }

RTreeConsole::~RTreeConsole() {
  // While a stop unwinds nothing is asked or written; a failed write cannot
  // be told from a destructor (close() tells it).
  if (closed_ || std::uncaught_exceptions() > 0) return;
  // A destructor may not let an exception out, or the process would terminate.
  try {
    close();
  } catch (const Error&) {
  }
}

void RTreeConsole::close() {
  if (closed_) return;
  // Set before the work, so that when freeing the tree throws, the destructor does not try a
  // second time.
  closed_ = true;
  if (tree != nullptr) {
    // The flag is tested twice: first to avoid asking when nobody can answer, then because the
    // input may end at this very question, which ask_yes_no() reports as false just like an N.
    if (input_ended_ || ask_yes_no("The tree has not be freed.  Free it now") || input_ended_) {
      free_tree();
    } else {
      keep_unwritten(std::move(tree));
    }
  }
  cache.reset();
}

void RTreeConsole::print_banner() {
  std::printf("Dendrix V1.0 for RTree\n");
  std::printf("by the stsketch authors, 2026\n");
}

bool RTreeConsole::read_line(const char* prompt, std::string* line) {
  std::printf("%s", prompt);
  std::fflush(stdout);
  line->clear();
  // An int, since a char could not tell EOF from a byte of value 255.
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  // With "FREE" and no line break at the end, this call still delivers "FREE"; the next one finds
  // nothing and marks the end.
  if (c == EOF && line->empty()) {
    input_ended_ = true;
    return false;
  }
  return true;
}

bool RTreeConsole::ask_yes_no(const char* question) {
  std::string answer;
  for (;;) {
    std::printf("%s (y/n)?", question);
    if (!read_line("", &answer)) return false;
    if (answer.empty()) continue;
    // toupper is defined only for unsigned char values and EOF, hence the cast for bytes above
    // 127. Only the first character counts: "yes" is a Y, " y" asks again.
    const int first = std::toupper(static_cast<unsigned char>(answer[0]));
    if (first == 'Y') return true;
    if (first == 'N') return false;
  }
}

bool RTreeConsole::file_exists(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

int RTreeConsole::ask_block_length() {
  std::string line;
  for (;;) {
    std::printf("Block length(%d): ", block_length);
    // An empty line and the end of the input both keep the current value; the dialogues check
    // input_ended_ afterwards to tell them apart.
    if (!read_line("", &line) || line.empty()) break;
    const int value = to_int(line);
    if (value > kMaxBlockLength) {
      std::printf("a block length is at most %d\n", kMaxBlockLength);
      continue;
    }
    if (value != 0) {
      block_length = value;
      break;
    }
  }
  return block_length;
}

int RTreeConsole::ask_cache_size() {
  std::string line;
  for (;;) {
    std::printf("Cache size(%d): ", cache_size);
    if (!read_line("", &line) || line.empty()) break;
    const int value = to_int(line);
    // Multiplied as long long, since the product can exceed an int. With 1024-byte blocks, 1048576
    // slots make exactly the limit and pass, one more is refused. The check uses block_length, so
    // the block length must be asked first.
    if (static_cast<long long>(value) * std::max(block_length, 1) > kMaxCacheBytes) {
      std::printf("a cache takes at most %lld bytes: %lld blocks of %d bytes\n", kMaxCacheBytes,
                  kMaxCacheBytes / std::max(block_length, 1), block_length);
      continue;
    }
    if (value >= 0) {
      cache_size = value;
      break;
    }
  }
  return cache_size;
}

bool RTreeConsole::build_tree(const char* tree_file, const char* data_file, int length,
                              int dimension, int slots) {
  if (tree != nullptr) {
    if (!ask_yes_no("The tree has not be freed.  Free it now")) {
      if (!input_ended_) std::printf("No tree was ructed.\n");
      return false;
    }
    std::printf("Freeing the tree (possibly writing to disk)\n");
    // Closed explicitly so that a failed write throws here, while the old tree and cache are still
    // in place.
    tree->close();
    tree.reset();
  }
  cache.reset();
  cache = std::make_unique<BlockCache>(slots, length);
  std::printf("Building in progress..\n");
  tree = std::make_unique<RTree>(data_file, tree_file, length, cache.get(), dimension);
  std::printf("Tree constructed from %s and residing in memory\n", data_file);
  return true;
}

void RTreeConsole::free_tree() {
  if (tree != nullptr) {
    tree->close();
    tree.reset();
    std::printf("Tree freed.\n");
  }
  // Runs without a tree too, which clears the cache left by a declined LOAD.
  cache.reset();
}

int RTreeConsole::query_single(const float* rect, int* io) {
  if (cache == nullptr) {
    std::printf("Error: Cache is not available\n");
    *io = 0;
    return 0;
  }
  assert(tree != nullptr);
  // The counter runs on across queries, so only the difference belongs to this one: 40 before and
  // 47 after give 7.
  const int faults_before = cache->page_faults();
  OrderedList result;
  tree->range_search(rect, &result);
  const int count = result.item_count();
  *io = cache->page_faults() - faults_before;
  return count;
}

int RTreeConsole::nn_single(const float* point, int* io, int* id) {
  *id = -1;
  if (cache == nullptr) {
    std::printf("Error: Cache is not available\n");
    *io = 0;
    return 0;
  }
  assert(tree != nullptr);
  const int faults_before = cache->page_faults();
  tree->nearest_object(point, id);
  *io = cache->page_faults() - faults_before;
  // The id doubles as the result: still -1 after the search means that no object was found.
  return *id == -1 ? 0 : 1;
}

void RTreeConsole::run() {
  bool quit = false;
  std::string line;
  while (!quit) {
    if (read_line(">", &line)) {
      for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // After a refusal the line is still "EXIT", which matches none of the commands below, so the
      // loop just prompts again.
      if (line == "EXIT" && ask_yes_no("Really quit Dendrix")) {
        std::printf("Quitting...\n");
        quit = true;
      }
      if (line == "BUILD") build_dialogue();
      if (line == "FREE") free_tree();
      if (line == "LOAD") load_dialogue();
      if (line == "QRYSNGL") query_command();
      if (line == "NNSNGL") nearest_command();
      if (line == "FLUSH") {
        if (cache != nullptr) {
          cache->flush();
          std::printf("Cache flushed\n");
        } else {
          std::printf("No cache initialized\n");
        }
      }
    }
    // Dialogues simply return when the input ends inside them; this one test ends the loop for all
    // of them. After a confirmed EXIT it is skipped, so the farewell is not printed twice.
    if (input_ended_ && !quit) {
      std::printf("Quitting...\n");
      quit = true;
    }
  }
}

void RTreeConsole::build_dialogue() {
  std::string tree_file;
  for (;;) {
    if (!read_line("Tree file name: ", &tree_file)) return;
    if (!file_exists(tree_file)) break;
    std::printf("The tree file already exists.\n");
  }
  std::string data_file;
  for (;;) {
    if (!read_line("Data file name: ", &data_file)) return;
    if (file_exists(data_file)) break;
    std::printf("The data set file does not exist.\n");
  }
  std::string line;
  for (;;) {
    std::printf("Dimension(%d): ", dims);
    if (!read_line("", &line)) return;
    if (line.empty()) break;
    const int value = to_int(line);
    if (value != 0) {
      dims = value;
      break;
    }
  }
  ask_block_length();
  // Without this check the end of the input would pass for an accepted default.
  if (input_ended_) return;
  ask_cache_size();
  if (input_ended_) return;
  if (ask_yes_no("Proceed")) {
    build_tree(tree_file.c_str(), data_file.c_str(), block_length, dims, cache_size);
  }
}

void RTreeConsole::load_dialogue() {
  std::string tree_file;
  for (;;) {
    if (!read_line("Tree file name: ", &tree_file)) return;
    if (file_exists(tree_file)) break;
    std::printf("The tree does not exist!\n");
  }
  ask_block_length();
  if (input_ended_) return;
  ask_cache_size();
  if (input_ended_) return;
  // The old tree is written back before the new one is opened, so loading the same file again
  // reads its current state. It also precedes the last question: declining that leaves a cache
  // without a tree.
  free_tree();
  cache = std::make_unique<BlockCache>(cache_size, block_length);
  if (!ask_yes_no("Proceed")) return;
  tree = std::make_unique<RTree>(tree_file.c_str(), cache.get());
  const int tree_block_length = tree->block_file().get_block_length();
  // The file's own block length wins over the one entered. With 1024 entered, 10 slots and a file
  // of 4096-byte blocks, the tree gets 10 slots of 4096 bytes; block_length stays 1024 as the next
  // default.
  if (tree_block_length != block_length) {
    if (cache_size > 0) {
      std::printf("Warning: the block length of cache does not agree with the tree!\n");
    }
    // The cache's buffers must hold the tree's blocks: give the tree a cache
    // of the same size for its own block length before it reads a node.
    auto fitting = std::make_unique<BlockCache>(cache_size, tree_block_length);
    tree->set_cache(fitting.get());
    // Only after set_cache(), because this assignment destroys the cache the tree pointed to until
    // then.
    cache = std::move(fitting);
  }
  std::printf("Tree residing in memory.\n");
}

bool RTreeConsole::read_coordinates(int count, float* values) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    // The longest int takes 11 characters, which makes 25 bytes with the text and the terminator.
    char prompt[32];
    std::snprintf(prompt, sizeof prompt, "Enter mbr[%d]: ", i);
    if (!read_line(prompt, &line)) return false;
    values[i] = to_float(line);
  }
  return true;
}

void RTreeConsole::query_command() {
  if (tree == nullptr) {
    std::printf("No tree loaded\n");
    return;
  }
  // Two values per dimension, low then high: a two-dimensional tree prompts for mbr[0] to mbr[3],
  // the first pair bounding the first dimension.
  std::vector<float> rect(2 * static_cast<std::size_t>(tree->dimensions()));
  if (!read_coordinates(2 * tree->dimensions(), rect.data())) return;
  int io = 0;
  const int count = query_single(rect.data(), &io);
  std::printf("%d records retrieved in %d I/O's\n", count, io);
}

void RTreeConsole::nearest_command() {
  if (tree == nullptr) {
    std::printf("No tree loaded\n");
    return;
  }
  std::vector<float> point(tree->dimensions());
  if (!read_coordinates(tree->dimensions(), point.data())) return;
  int io = 0;
  int id = -1;
  const int count = nn_single(point.data(), &io, &id);
  std::printf("%d records retrieved in %d I/O's\n", count, io);
  if (count == 1) std::printf("%d\n", id);
}

}  // namespace stsketch

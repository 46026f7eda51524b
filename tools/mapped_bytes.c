/* Preloaded into a process (LD_PRELOAD), tells at its exit how many bytes of
 * each file it had mapped were resident in its mappings when they were
 * unmapped: the pages it touched. The mappings of the files counted are
 * advised MADV_RANDOM whatever the process asks, so that the kernel maps no
 * pages around a touched one (how many it would depends on the page cache's
 * history) and reads none ahead. Files are matched by the suffixes in
 * $MAPPED_BYTES_SUFFIXES (space-separated, e.g. ".idx .sig"); the line
 * "<suffix> <bytes>" per suffix is written to $MAPPED_BYTES_OUT.<rank>, the
 * rank from $OMPI_COMM_WORLD_RANK (0 without it). For tools/bench_mpi.sh. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define MAX_SUFFIXES 8

static unsigned long long totals[MAX_SUFFIXES];

static int suffix_of(const char *path) {
  const char *list = getenv("MAPPED_BYTES_SUFFIXES");
  if (list == NULL) return -1;
  char copy[256];
  snprintf(copy, sizeof copy, "%s", list);
  int k = 0;
  for (char *save = NULL, *s = strtok_r(copy, " ", &save); s != NULL && k < MAX_SUFFIXES;
       s = strtok_r(NULL, " ", &save), ++k) {
    const size_t n = strlen(path), m = strlen(s);
    if (n >= m && strcmp(path + n - m, s) == 0) return k;
  }
  return -1;
}

/* Adds the resident bytes of the mapping that starts at `addr` to its file's total. */
static void count_mapping(void *addr) {
  FILE *maps = fopen("/proc/self/smaps", "r");
  if (maps == NULL) return;
  char line[4096];
  int inside = 0, which = -1;
  while (fgets(line, sizeof line, maps) != NULL) {
    unsigned long start, end;
    if (sscanf(line, "%lx-%lx ", &start, &end) == 2) {
      inside = start == (unsigned long)addr;
      which = -1;
      if (inside) {
        char *path = strrchr(line, ' ');
        if (path != NULL) {
          path[strcspn(path, "\n")] = '\0';
          which = suffix_of(path + 1);
        }
      }
      continue;
    }
    unsigned long kb;
    if (inside && which >= 0 && sscanf(line, "Rss: %lu kB", &kb) == 1) {
      totals[which] += kb * 1024ull;
      break;
    }
  }
  fclose(maps);
}

/* The mappings of counted files (their starts), advised MADV_RANDOM. */
#define MAX_MAPPINGS 64
static void *counted[MAX_MAPPINGS];

static int is_counted(void *addr) {
  for (int i = 0; i < MAX_MAPPINGS; ++i) {
    if (counted[i] == addr && addr != NULL) return 1;
  }
  return 0;
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  static void *(*real)(void *, size_t, int, int, int, off_t) = NULL;
  if (real == NULL) real = (void *(*)(void *, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
  void *mapping = real(addr, length, prot, flags, fd, offset);
  if (mapping == MAP_FAILED || fd < 0) return mapping;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return mapping;
  path[n] = '\0';
  if (suffix_of(path) < 0) return mapping;
  for (int i = 0; i < MAX_MAPPINGS; ++i) {
    if (counted[i] == NULL) {
      counted[i] = mapping;
      break;
    }
  }
  madvise(mapping, length, MADV_RANDOM);
  return mapping;
}

int madvise(void *addr, size_t length, int advice) {
  static int (*real)(void *, size_t, int) = NULL;
  if (real == NULL) real = (int (*)(void *, size_t, int))dlsym(RTLD_NEXT, "madvise");
  return real(addr, length, is_counted(addr) ? MADV_RANDOM : advice);
}

int munmap(void *addr, size_t length) {
  static int (*real)(void *, size_t) = NULL;
  if (real == NULL) real = (int (*)(void *, size_t))dlsym(RTLD_NEXT, "munmap");
  count_mapping(addr);
  for (int i = 0; i < MAX_MAPPINGS; ++i) {
    if (counted[i] == addr) counted[i] = NULL;
  }
  return real(addr, length);
}

__attribute__((destructor)) static void tell(void) {
  const char *out = getenv("MAPPED_BYTES_OUT");
  const char *list = getenv("MAPPED_BYTES_SUFFIXES");
  if (out == NULL || list == NULL) return;
  const char *rank = getenv("OMPI_COMM_WORLD_RANK");
  char path[4096];
  snprintf(path, sizeof path, "%s.%s", out, rank != NULL ? rank : "0");
  FILE *file = fopen(path, "w");
  if (file == NULL) return;
  char copy[256];
  snprintf(copy, sizeof copy, "%s", list);
  int k = 0;
  for (char *save = NULL, *s = strtok_r(copy, " ", &save); s != NULL && k < MAX_SUFFIXES;
       s = strtok_r(NULL, " ", &save), ++k) {
    fprintf(file, "%s %llu\n", s, totals[k]);
  }
  fclose(file);
}

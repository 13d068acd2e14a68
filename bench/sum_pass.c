/* The floor of the uniformity analysis: one pass over the pixels of each image, just read into
 * one buffer kept from file to file as the export does, that sums the values and their squares
 * (exact, in 64 bits) at the speed of the vector unit. Only the pass is timed, not the read.
 *   sum-pass COLUMNS ROWS FILE...
 * The pixels are the last COLUMNS x ROWS 16-bit little-endian samples of each file. Prints the
 * median time of one pass in milliseconds, then a total so that nothing is optimised away. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

__attribute__((target_clones("avx2", "default"))) static void sumPass(const uint16_t* pixels, size_t count,
                                                                       uint64_t* sum, uint64_t* squares) {
  uint64_t s = 0, q = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = pixels[i];
    s += v;
    q += (uint64_t)(v * v);
  }
  *sum = s;
  *squares = q;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int ascending(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: sum-pass COLUMNS ROWS FILE...\n");
    return 2;
  }
  const size_t count = (size_t)atol(argv[1]) * (size_t)atol(argv[2]);
  unsigned char* buffer = NULL;
  size_t capacity = 0;
  uint64_t total = 0;
  double* times = malloc(sizeof(double) * (size_t)(argc - 3));
  if (!times)
    return 1;
  for (int i = 3; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || (size_t)st.st_size < count * 2)
      return 1;
    if ((size_t)st.st_size > capacity) {
      free(buffer);
      capacity = (size_t)st.st_size;
      buffer = malloc(capacity);
      if (!buffer)
        return 1;
    }
    for (size_t done = 0; done < (size_t)st.st_size;) {
      const ssize_t got = read(fd, buffer + done, (size_t)st.st_size - done);
      if (got <= 0)
        return 1;
      done += (size_t)got;
    }
    close(fd);
    uint64_t sum = 0, squares = 0;
    const double start = now();
    sumPass((const uint16_t*)(buffer + st.st_size - count * 2), count, &sum, &squares);
    times[i - 3] = now() - start;
    total += sum + squares;
  }
  qsort(times, (size_t)(argc - 3), sizeof(double), ascending);
  printf("%.3f\n%llu\n", times[(argc - 3) / 2], (unsigned long long)total);
  free(times);
  free(buffer);
  return 0;
}

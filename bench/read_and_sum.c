/* The floor of the plain export: reads each file whole into one buffer kept from file to file, as
 * the export does, and sums the values and squares of the samples of a few discs of a 16-bit
 * little-endian image whose pixel data ends the file, in one pass each (no header parsed, no
 * check made).
 *   read-and-sum COLUMNS ROWS RADIUS FILE...
 * Nine discs of RADIUS samples in a 3 x 3 grid over the image, each summed in memory order. Prints
 * a total so that nothing is optimised away. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: read-and-sum COLUMNS ROWS RADIUS FILE...\n");
    return 2;
  }
  const long columns = atol(argv[1]), rows = atol(argv[2]), radius = atol(argv[3]);
  const size_t pixelBytes = (size_t)columns * (size_t)rows * 2;
  unsigned char* buffer = NULL;
  size_t capacity = 0;
  uint64_t total = 0;
  for (int i = 4; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || (size_t)st.st_size < pixelBytes)
      return 1;
    if ((size_t)st.st_size > capacity) {
      free(buffer);
      capacity = (size_t)st.st_size;
      buffer = malloc(capacity);
    }
    size_t done = 0;
    while (done < (size_t)st.st_size) {
      const ssize_t got = read(fd, buffer + done, (size_t)st.st_size - done);
      if (got <= 0)
        return 1;
      done += (size_t)got;
    }
    close(fd);
    const uint16_t* pixels = (const uint16_t*)(buffer + st.st_size - pixelBytes);
    for (int disc = 0; disc < 9; ++disc) {
      const long cy = rows / 4 + (disc / 3) * rows / 4, cx = columns / 4 + (disc % 3) * columns / 4;
      uint64_t sum = 0, squares = 0;
      for (long y = cy - radius; y <= cy + radius; ++y)
        for (long x = cx - radius; x <= cx + radius; ++x)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) {
            const uint64_t v = pixels[y * columns + x];
            sum += v;
            squares += v * v;
          }
      total += sum + squares;
    }
  }
  printf("%llu\n", (unsigned long long)total);
  free(buffer);
  return 0;
}

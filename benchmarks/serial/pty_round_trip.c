/* The plain program's side of the serial round trip: opens the port, raw, and sends 16-byte frames,
 * each waiting for its echo. Prints the median and the 99th percentile in microseconds.
 *   pty_round_trip PORT ROUNDS */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int rounds = atoi(argv[2]);
  const int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) return 1;
  struct termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
  double* took = calloc((size_t)rounds, sizeof *took);
  unsigned char frame[16], back[16];
  for (int i = 0; i < rounds; ++i) {
    for (int k = 0; k < 16; ++k) frame[k] = (unsigned char)(i + k);
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    if (write(fd, frame, 16) != 16) return 1;
    for (int have = 0; have < 16;) {
      const ssize_t n = read(fd, back + have, (size_t)(16 - have));
      if (n <= 0) return 1;
      have += (int)n;
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    took[i] = (double)(b.tv_sec - a.tv_sec) * 1e6 + (double)(b.tv_nsec - a.tv_nsec) / 1e3;
  }
  double total = 0;
  for (int i = 0; i < rounds; ++i) total += took[i];
  qsort(took, (size_t)rounds, sizeof *took, by_value);
  printf("%.1f %.1f %.1f\n", took[rounds / 2], took[rounds * 99 / 100], total / rounds);
  return 0;
}

/* The plain client's round trip: 64 bytes to an echoing device on loopback and back, N times;
 * prints the median and the 99th percentile in microseconds.
 *   tcp_round_trip PORT ROUNDS */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int rounds = atoi(argv[2]);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in to = {0};
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[1]));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&to, sizeof to) != 0) return 1;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  unsigned char out[64], in[64];
  for (int i = 0; i < 64; ++i) out[i] = (unsigned char)i;
  double* took = malloc(sizeof(double) * (size_t)rounds);
  for (int r = 0; r < rounds; ++r) {
    const double start = now_us();
    if (send(fd, out, sizeof out, 0) != (ssize_t)sizeof out) return 1;
    size_t got = 0;
    while (got < sizeof in) {
      const ssize_t n = recv(fd, in + got, sizeof in - got, 0);
      if (n <= 0) return 1;
      got += (size_t)n;
    }
    took[r] = now_us() - start;
  }
  double sum = 0;
  for (int r = 0; r < rounds; ++r) sum += took[r];
  qsort(took, (size_t)rounds, sizeof(double), by_value);
  printf("{\"median_us\": %.1f, \"p99_us\": %.1f, \"mean_us\": %.1f}\n", took[rounds / 2], took[(rounds * 99) / 100],
         sum / rounds);
  close(fd);
  return 0;
}

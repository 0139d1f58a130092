/* The yardstick for whole-program scans: fetches every path of a list from a server on
 * 127.0.0.1 with CONNECTIONS threads, one blocking connection per request (HTTP/1.0, as a
 * page check asks), reading each response to its end and keeping nothing.
 *   plain_http_client PORT PATHS-FILE CONNECTIONS
 * PATHS-FILE holds one request path per line. Prints "PAGES FAILED SECONDS" on stdout.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int port;
static char** paths;
static int path_count;
/* The next index to hand out, shared by the threads. The port and the list are filled in before
   any thread starts and only read afterwards, so they need no lock. */
static atomic_int next_path;
static atomic_int failed;

/* Returns 1 when the request went out whole and at least one byte came back before an orderly end.
   The status line is not looked at, so an error page counts as fetched too. */
static int Fetch(const char* path) {
  char request[1024];
  const int length = snprintf(request, sizeof request,
                              "GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\nUser-Agent: plain\r\n"
                              "Accept: */*\r\n\r\n",
                              path, port);
  /* snprintf returns the length it wanted, so a path too long for the buffer fails here instead of
     going out cut short. */
  if (length <= 0 || (size_t)length >= sizeof request) return 0;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int ok = connect(fd, (struct sockaddr*)&address, sizeof address) == 0;
  /* send may take only part of the request, so each turn resumes at the offset reached.
     MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
     process. */
  for (int sent = 0; ok && sent < length;) {
    const ssize_t n = send(fd, request + sent, (size_t)(length - sent), MSG_NOSIGNAL);
    if (n <= 0)
      ok = 0;
    else
      sent += (int)n;
  }
  long received = 0;
  char buffer[4096];
  while (ok) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) ok = 0;
    if (n <= 0) break;
    received += n;
  }
  close(fd);
  return ok && received > 0;
}

static void* Client(void* unused) {
  (void)unused;
  /* The add returns the old value, so no two threads get the same path. With 3 paths and 2
     threads, 0, 1 and 2 are fetched, and 3 and 4 end the threads. */
  for (int i = atomic_fetch_add(&next_path, 1); i < path_count; i = atomic_fetch_add(&next_path, 1))
    if (!Fetch(paths[i])) atomic_fetch_add(&failed, 1);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: plain_http_client PORT PATHS-FILE CONNECTIONS\n");
    return 2;
  }
  port = atoi(argv[1]);
  const int connections = atoi(argv[3]);
  FILE* file = fopen(argv[2], "r");
  if (port <= 0 || connections <= 0 || file == NULL) {
    fprintf(stderr, "plain_http_client: bad arguments\n");
    return 2;
  }
  char line[1024];
  int capacity = 0;
  while (fgets(line, sizeof line, file) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0') continue;
    /* Room doubles from 1024, so the 1025th path grows it to 2048. The first realloc gets NULL and
       acts as malloc. */
    if (path_count == capacity) {
      capacity = capacity ? capacity * 2 : 1024;
      paths = realloc(paths, (size_t)capacity * sizeof *paths);
      if (paths == NULL) return 1;
    }
    paths[path_count++] = strdup(line);
  }
  fclose(file);

  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pthread_t* threads = calloc((size_t)connections, sizeof *threads);
  if (threads == NULL) return 1;
  for (int i = 0; i < connections; ++i) pthread_create(&threads[i], NULL, Client, NULL);
  for (int i = 0; i < connections; ++i) pthread_join(threads[i], NULL);
  clock_gettime(CLOCK_MONOTONIC, &end);
  /* The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s gives 2 - 0.8 =
     1.2. */
  const double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%d %d %.6f\n", path_count, atomic_load(&failed), seconds);
  return 0;
}

/* A loopback TCP proxy that holds every chunk it reads for a fixed time
 * before passing it on, both ways, and counts them: a file server farther
 * away than loopback, and the number of requests a workload sends it.
 *
 *   smb_delay_proxy LISTEN_PORT TARGET_PORT DELAY_MS STATS_FILE
 *
 * Each direction is a queue in arrival order, so the delay is latency, not
 * bandwidth. SIGUSR1 and SIGTERM write "connections N requests N replies N"
 * to STATS_FILE. One thread: it sleeps in ppoll until shortly before the next
 * chunk is due and polls without sleeping from there, because a timer
 * wake-up costs tens of microseconds, as much as a quarter of the delays
 * measured with it. */
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxPairs = 64, kChunk = 262144 };
static const long long kEarlyWakeNs = 80000;

struct chunk {
  struct chunk* next;
  long long due;
  size_t length, sent;
  char data[];
};

/* One end of a connection and what waits to be written to it. */
struct end {
  int fd;
  int closed;
  struct chunk *head, *tail;
};

/* ends[0] faces the client, ends[1] the server. */
struct pair {
  int used;
  struct end ends[2];
};

static struct pair pairs[kMaxPairs];
static unsigned long long connections, requests, replies;
static volatile sig_atomic_t stats_wanted, exit_wanted;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void on_signal(int number) {
  if (number == SIGUSR1)
    stats_wanted = 1;
  else
    exit_wanted = 1;
}

static void write_stats(const char* path) {
  FILE* file = fopen(path, "w");
  if (!file) return;
  fprintf(file, "connections %llu requests %llu replies %llu\n", connections, requests, replies);
  fclose(file);
}

static void close_pair(struct pair* pair) {
  for (int i = 0; i < 2; i++) {
    close(pair->ends[i].fd);
    for (struct chunk *c = pair->ends[i].head, *next; c; c = next) {
      next = c->next;
      free(c);
    }
  }
  memset(pair, 0, sizeof *pair);
}

static struct sockaddr_in loopback(int port) {
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(port)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

static int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), on = 1;
  struct sockaddr_in address = loopback(port);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) < 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

static void accept_pair(int listener, int target_port) {
  int client = accept4(listener, NULL, NULL, SOCK_CLOEXEC), on = 1;
  if (client < 0) return;
  int server = connect_to(target_port);
  for (int i = 0; server >= 0 && i < kMaxPairs; i++) {
    if (pairs[i].used) continue;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    pairs[i].used = 1;
    pairs[i].ends[0].fd = client;
    pairs[i].ends[1].fd = server;
    connections++;
    return;
  }
  close(client);
  if (server >= 0) close(server);
}

/* Writes what is due to |to|; false when the connection broke. */
static int send_due(struct end* to, long long now) {
  while (to->head && to->head->due <= now) {
    struct chunk* c = to->head;
    ssize_t written = send(to->fd, c->data + c->sent, c->length - c->sent, MSG_DONTWAIT);
    if (written < 0) return errno == EAGAIN;
    c->sent += (size_t)written;
    if (c->sent < c->length) return 1;
    to->head = c->next;
    if (!to->head) to->tail = NULL;
    free(c);
  }
  return 1;
}

/* Queues what |from| sent for the other end; false at the end of both. */
static int receive(struct end* from, struct end* to, int from_client, long long now,
                   long long delay) {
  static char buffer[kChunk];
  ssize_t got = recv(from->fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && errno == EAGAIN) return 1;
  if (got <= 0) {
    from->closed = 1;
    return to->head != NULL;
  }
  struct chunk* c = malloc(sizeof *c + (size_t)got);
  if (!c) return 0;
  *c = (struct chunk){.due = now + delay, .length = (size_t)got};
  memcpy(c->data, buffer, (size_t)got);
  if (to->tail)
    to->tail->next = c;
  else
    to->head = c;
  to->tail = c;
  if (from_client)
    requests++;
  else
    replies++;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s LISTEN_PORT TARGET_PORT DELAY_MS STATS_FILE\n", argv[0]);
    return 2;
  }
  const int target_port = atoi(argv[2]);
  const long long delay = (long long)(atof(argv[3]) * 1e6);
  const char* stats_path = argv[4];
  struct sigaction action = {.sa_handler = on_signal};
  sigaction(SIGUSR1, &action, NULL);
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);
  signal(SIGPIPE, SIG_IGN);
  /* The default timer slack of 50 us would stretch every delay. */
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), on = 1;
  struct sockaddr_in address = loopback(atoi(argv[1]));
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) < 0 || listen(listener, 64) < 0) {
    perror("listen");
    return 1;
  }

  struct pollfd polled[1 + 2 * kMaxPairs];
  int owner[1 + 2 * kMaxPairs];
  while (!exit_wanted) {
    if (stats_wanted) {
      stats_wanted = 0;
      write_stats(stats_path);
    }
    long long now = now_ns(), next_due = -1;
    int count = 0;
    polled[count] = (struct pollfd){.fd = listener, .events = POLLIN};
    owner[count++] = -1;
    for (int i = 0; i < kMaxPairs; i++) {
      for (int k = 0; pairs[i].used && k < 2; k++) {
        struct end* e = &pairs[i].ends[k];
        short events = e->closed ? 0 : POLLIN;
        if (e->head && e->head->due <= now) events |= POLLOUT;
        if (e->head && e->head->due > now && (next_due < 0 || e->head->due < next_due))
          next_due = e->head->due;
        polled[count] = (struct pollfd){.fd = e->fd, .events = events};
        owner[count++] = i * 2 + k;
      }
    }
    struct timespec timeout, *wait = NULL;
    if (next_due >= 0) {
      long long sleep_ns = next_due - now - kEarlyWakeNs;
      if (sleep_ns < 0) sleep_ns = 0;
      timeout = (struct timespec){sleep_ns / 1000000000LL, sleep_ns % 1000000000LL};
      wait = &timeout;
    }
    if (ppoll(polled, (nfds_t)count, wait, NULL) < 0) {
      if (errno == EINTR) continue;
      perror("ppoll");
      break;
    }
    now = now_ns();
    for (int j = 0; j < count; j++) {
      if (owner[j] < 0) {
        if (polled[j].revents & POLLIN) accept_pair(listener, target_port);
        continue;
      }
      struct pair* pair = &pairs[owner[j] / 2];
      const int k = owner[j] % 2;
      if (!pair->used) continue;
      struct end *e = &pair->ends[k], *other = &pair->ends[1 - k];
      int alive = 1;
      if (polled[j].revents & POLLOUT) alive = send_due(e, now);
      if (alive && (polled[j].revents & (POLLIN | POLLHUP | POLLERR)))
        alive = receive(e, other, k == 0, now, delay);
      /* One end has closed and nothing is left to pass on. */
      if (alive && (e->closed || other->closed) && !e->head && !other->head) alive = 0;
      if (!alive) close_pair(pair);
    }
  }
  write_stats(stats_path);
  return 0;
}

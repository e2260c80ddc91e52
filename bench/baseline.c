/* The floor for vyk-server's cost per request: one thread, blocking calls, nothing else. Accepts a
 * connection, reads the request header and its body (Content-Length bytes, or up to the closing
 * boundary line of a multipart form), writes a fixed reply and closes.
 *
 * Usage: baseline PORT REPLY_FILE
 * REPLY_FILE holds the whole reply, status line to body; bench/run.sh captures one of ours so
 * both servers send the same bytes. Prints "SERVER START" once listening; SIGINT ends it. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kMaxRequest = 64 * 1024 };

/* Exits at once: a flag checked around accept() could miss the signal and block forever. */
static void on_interrupt(int signal_number) {
  (void)signal_number;
  _exit(0);
}

/* The value of header `name` (with its colon) inside `header`, or NULL. */
static const char* header_value(const char* header, const char* name) {
  const size_t length = strlen(name);
  for (const char* line = strstr(header, "\r\n"); line != NULL; line = strstr(line + 2, "\r\n")) {
    if (strncasecmp(line + 2, name, length) == 0) {
      const char* value = line + 2 + length;
      while (*value == ' ') ++value;
      return value;
    }
  }
  return NULL;
}

/* Reads one request; 0 once it is complete, -1 when the client gave up or sent too much. */
static int read_request(int fd, char* buffer) {
  size_t received = 0;
  const char* body = NULL;
  size_t body_length = 0;
  char closing[256] = "";
  for (;;) {
    if (received == kMaxRequest) return -1;
    const ssize_t n = read(fd, buffer + received, kMaxRequest - received);
    if (n <= 0) return -1;
    received += (size_t)n;
    buffer[received] = '\0';
    if (body == NULL) {
      char* end = strstr(buffer, "\r\n\r\n");
      if (end == NULL) continue;
      *end = '\0'; /* header lookups stop here */
      body = end + 4;
      const char* type = header_value(buffer, "Content-Type:");
      const char* boundary = type != NULL ? strstr(type, "boundary=") : NULL;
      if (boundary != NULL) {
        const size_t length = strcspn(boundary + 9, "\r\n; ");
        if (length > 200) return -1;
        snprintf(closing, sizeof closing, "--%.*s--", (int)length, boundary + 9);
      } else {
        const char* length = header_value(buffer, "Content-Length:");
        body_length = length != NULL ? strtoul(length, NULL, 10) : 0;
      }
    }
    const size_t have = received - (size_t)(body - buffer);
    if (closing[0] != '\0' ? memmem(body, have, closing, strlen(closing)) != NULL
                           : have >= body_length) {
      return 0;
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PORT REPLY_FILE\n", argv[0]);
    return 2;
  }
  static char reply[kMaxRequest];
  FILE* file = fopen(argv[2], "rb");
  if (file == NULL) {
    perror(argv[2]);
    return 1;
  }
  const size_t reply_length = fread(reply, 1, sizeof reply, file);
  fclose(file);

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigaction(SIGINT, &action, NULL);
  signal(SIGPIPE, SIG_IGN);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, 128) != 0) {
    perror("bind/listen");
    return 1;
  }
  printf("SERVER START\n");
  fflush(stdout);

  static char request[kMaxRequest + 1];
  for (;;) {
    const int fd = accept(listener, NULL, NULL);
    if (fd < 0) {
      if (errno == EINTR) continue;
      perror("accept");
      return 1;
    }
    if (read_request(fd, request) == 0) {
      if (write(fd, reply, reply_length) < 0) perror("write");
    }
    close(fd);
  }
}

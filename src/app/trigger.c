/* talvo-quorl-trigger: hands one press or release of a trigger to the running Talvo Quorl, for a
 * desktop whose own key bindings fire the triggers (a Wayland compositor lets no program read
 * every key). A binding runs it at every press and release, so it links the C library alone: it
 * starts in a few milliseconds where the program, with Qt, takes tens. It writes no log; what it
 * says goes to the standard error, and only when the event was not handed over.
 *
 * The event goes through the channel through which a second instance hands its links over, as a
 * message beginning with a NUL byte, which no link can hold. It carries the monotonic time of
 * the binding, since a release may reach the instance before the press that came first. */

#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static const char kUsage[] =
    "usage: talvo-quorl-trigger dictation|correction|translation press|release\n";
/* Its manual page says the same, and a test holds the two together. */
static const char kHelp[] =
    "\n"
    "Hands one press or release of a trigger to the running Talvo Quorl of this user, for a\n"
    "desktop whose own key bindings fire the triggers (see talvo-quorl-trigger(1)).\n"
    "\n"
    "Options:\n"
    "  --help  print this text and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the event was handed over\n"
    "  1  no program of this user is running, it is still starting, or it did not answer; one\n"
    "     line on the standard error says which\n"
    "  2  wrong arguments; the usage line is printed\n";
static const char kSocketName[] = "talvo-quorl-links.sock";

enum { kTaken = 0, kNotTaken = 1, kBadArguments = 2 };

static int fail(const char* text) {
  fprintf(stderr, "talvo-quorl-trigger: %s\n", text);
  return kNotTaken;
}

/* The folder the instance keeps its channel in, by the rule its locks follow: this user's own
 * folder "talvo-quorl-<uid>" in $TMPDIR, else in $XDG_RUNTIME_DIR, else in /tmp. */
static int channel_path(char* folder, size_t folder_size, char* out, size_t size) {
  const char* names[] = {"TMPDIR", "XDG_RUNTIME_DIR"};
  const char* base = "/tmp";
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    const char* value = getenv(names[i]);
    if (value && value[0] != '\0') {
      base = value;
      break;
    }
  }
  int n = snprintf(folder, folder_size, "%s/talvo-quorl-%u", base, (unsigned)geteuid());
  if (n <= 0 || (size_t)n >= folder_size) return 0;
  n = snprintf(out, size, "%s/%s", folder, kSocketName);
  return n > 0 && (size_t)n < size;
}

/* Checked as the instance checks it: a real folder of this user's, closed to everyone else. In
 * a temporary folder shared with others the name could be another user's. */
static const char* folder_refused(const char* folder) {
  struct stat st;
  if (lstat(folder, &st) != 0) return errno == ENOENT ? "" : strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != geteuid()) return "belongs to another user";
  if ((st.st_mode & 077) != 0) return "is open to other users";
  return NULL;
}

static int send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    data += n;
    size -= (size_t)n;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    fputs(kUsage, stdout);
    fputs(kHelp, stdout);
    return kTaken;
  }
  if (argc != 3 ||
      (strcmp(argv[1], "dictation") != 0 && strcmp(argv[1], "correction") != 0 &&
       strcmp(argv[1], "translation") != 0) ||
      (strcmp(argv[2], "press") != 0 && strcmp(argv[2], "release") != 0)) {
    fputs(kUsage, stderr);
    return kBadArguments;
  }
  /* Taken first: the time of the binding, not of the connection. */
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return fail("the monotonic clock cannot be read");
  const uint64_t ns = (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;

  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  char folder[sizeof address.sun_path];
  if (!channel_path(folder, sizeof folder, address.sun_path, sizeof address.sun_path)) {
    return fail("the channel's path is too long for a socket");
  }
  const char* refused = folder_refused(folder);
  if (refused && refused[0] == '\0') return fail("Talvo Quorl is not running for this user");
  if (refused) {
    fprintf(stderr, "talvo-quorl-trigger: the channel's folder %s %s\n", folder, refused);
    return kNotTaken;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("no socket can be made");
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    return fail("Talvo Quorl is not running for this user");
  }
  /* Only an instance of this user's hears a trigger. */
  struct ucred peer;
  socklen_t peer_size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != geteuid()) {
    close(fd);
    return fail("the channel is not this user's Talvo Quorl");
  }
  /* A hung instance does not hold the binding's process. */
  struct timeval limit = {2, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  char message[128];
  int length = snprintf(message + 1, sizeof message - 1, "trigger %s %s %llu\n", argv[1], argv[2],
                        (unsigned long long)ns);
  message[0] = '\0';
  if (length <= 0 || (size_t)length >= sizeof message - 1 ||
      !send_all(fd, message, (size_t)length + 1) || shutdown(fd, SHUT_WR) != 0) {
    close(fd);
    return fail("Talvo Quorl is not running for this user");
  }
  char answer = 0;
  ssize_t n;
  do {
    n = recv(fd, &answer, 1, 0);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n == 1 && answer == 'y') return kTaken;
  if (n == 1) return fail("Talvo Quorl is running but does not take triggers yet");
  return fail("Talvo Quorl did not answer");
}

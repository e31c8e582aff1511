// A process whose first thread ends while a second one goes on: the second reads standard input
// and ends the process when it closes. Tests use it to pose a process that /proc shows without a
// program or an environment although it still runs.

#include <pthread.h>
#include <unistd.h>

namespace {

void* read_until_closed(void*) {
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) != 0) {}
  ::_exit(0);
}

}  // namespace

int main() {
  pthread_t reader;
  if (::pthread_create(&reader, nullptr, read_until_closed, nullptr) != 0) return 1;
  ::pthread_exit(nullptr);
}

// zorva-mount-helper: the privileged steps of mounting volumes, started as
// root through pkexec.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "helper/run.h"

int main(int argc, char** argv) {
  // A missing standard descriptor would let a file opened later take its
  // number and receive output meant for it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
      return helper::kExitFailed;
    }
  }
  // Whoever starts the helper may leave dispositions behind: an ignored
  // SIGCHLD would hide the tools' exit codes, and a closed output must cost
  // an error on writing, not the clean-up.
  ::signal(SIGCHLD, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  if (::chdir("/") != 0) return helper::kExitFailed;
  helper::installStopHandlers();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return helper::run(args, helper::systemProcess());
}

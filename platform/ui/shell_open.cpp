// shell_open.cpp - the desktop's opener, started detached.
#include "platform/ui/shell_open.h"

#include "platform/process/fresh_signals.h"

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

BOOL ShellOpen(const std::string &target)
{
    if (target.empty())
        return FALSE;
    std::string program = "xdg-open";
    char *argv[] = {program.data(), const_cast<char *>(target.c_str()), nullptr};
    pid_t pid = 0;
    velt::platform::CFreshSignalsAttr fresh;
    if (posix_spawnp(&pid, program.c_str(), nullptr, fresh.get(), argv, environ) != 0)
        return FALSE;
    // The opener hands the target on and ends at once; reap it.
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? TRUE : FALSE;
}

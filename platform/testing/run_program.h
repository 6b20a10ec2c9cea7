// run_program.h - run a built program through the shell and keep what it
// said on each stream and how it ended.
//
// RunProgram("tools/velt-reg query HKLM") runs <build>/tools/velt-reg from the
// build folder's path given as `buildDir` (tests pass VELT_BUILD_DIR); the
// rest of the line is shell words, quoted by the caller. The environment
// (VELT_PROGRAM_DIR, VELT_MACHINE_ROOT of a TempEnv) is inherited. It returns
// after the program has ended, so tests wait for its end, not for a time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace velt::testing {

struct ProgramResult {
    int status = -1;   // exit status; -1 when it did not exit normally
    std::string out;   // standard output
    std::string err;   // standard error
};

inline ProgramResult RunProgram(const std::string &buildDir, const std::string &commandLine)
{
    ProgramResult r;
    const char *tmp = std::getenv("TMPDIR");
    std::string errFile = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-stderr-XXXXXX";
    int fd = mkstemp(errFile.data());
    if (fd < 0)
        return r;
    close(fd);
    std::string cmd = buildDir + "/" + commandLine + " 2>'" + errFile + "' </dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::ifstream in(errFile, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(errFile.c_str());
    return r;
}

}  // namespace velt::testing

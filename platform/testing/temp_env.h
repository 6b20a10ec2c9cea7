// temp_env.h - a private program folder and machine root for one test.
//
// TempEnv makes a fresh folder under $TMPDIR (or /tmp), points
// VELT_PROGRAM_DIR at <folder>/program and VELT_MACHINE_ROOT at
// <folder>/machine (both created), and removes the whole tree when it goes
// out of scope. CTest runs every test in its own process, so tests that use
// it run in parallel without seeing each other's files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace velt::testing {

class TempEnv {
public:
    TempEnv()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        std::filesystem::create_directories(program());
        std::filesystem::create_directories(machine());
        setenv("VELT_PROGRAM_DIR", program().c_str(), 1);
        setenv("VELT_MACHINE_ROOT", machine().c_str(), 1);
    }
    ~TempEnv()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempEnv(const TempEnv &) = delete;
    TempEnv &operator=(const TempEnv &) = delete;

    // root - the test's own folder; program, machine - the two roots in it.
    const std::filesystem::path &root() const { return root_; }
    std::filesystem::path program() const { return root_ / "program"; }
    std::filesystem::path machine() const { return root_ / "machine"; }

private:
    std::filesystem::path root_;
};

}  // namespace velt::testing

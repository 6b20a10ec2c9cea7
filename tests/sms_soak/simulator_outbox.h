// simulator_outbox.h - the GSM simulator installed into a running program's
// folder with its outbox beside it, and the count of what went out there,
// for the tests that send SMS through the whole program.
#pragma once

#include "service/tests/app_fixture.h"
#include "sms/tests/sms_thread_rig.h"

#include <filesystem>
#include <string>

namespace smssoak {

// InstallSimulator - the simulator library and the templates copied into
// the program folder of `env`, its configuration "<zqsmscomms enabled=1>"
// with `service` (the service element) and `rules`, and its outbox
// (env's root/sim-outbox, made here): the outbox's path.
inline std::filesystem::path InstallSimulator(const velt::testing::AppEnv &env, const std::string &service,
                                              const std::string &rules)
{
    namespace fs = std::filesystem;
    const fs::path outbox = env.root() / "sim-outbox";
    fs::create_directories(outbox);
    fs::copy_file(smstest::SimulatorPath(), env.program() / GSM_SERVICES_LIBRARY_NAME);
    fs::copy(fs::path(VELT_BUILD_DIR) / "templates", env.program() / "templates");
    smstest::WriteSimConfig(env.program(), "<zqsmscomms enabled=\"1\">" + service + rules + "<folders outbox=\"" +
                                               outbox.string() + "\"/></zqsmscomms>");
    return outbox;
}

// Outboxed - how many SMS the simulator put into `outbox`: each it sent.
inline size_t Outboxed(const std::filesystem::path &outbox)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(outbox, ec))
        n += e.path().extension() == ".sms";
    return n;
}

}  // namespace smssoak

// bench_stats.h - what the benchmarks share: their options, the median and
// spread of the rates of their rounds, and a message in the form
// smtp-source -F reads.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Stats - median, min and max of messages per second over rounds.
struct Stats {
    double median, min, max;
};

// RateStats - count messages per round, from the seconds of each round.
inline Stats RateStats(const std::vector<double> &seconds, int count)
{
    std::vector<double> rates;
    for (double s : seconds)
        rates.push_back(count / s);
    std::sort(rates.begin(), rates.end());
    return {rates[rates.size() / 2], rates.front(), rates.back()};
}

// SourceFile - a CR LF message with LF line ends: smtp-source -F ends every
// line with CR LF itself, so it sends the message's own bytes.
inline std::string SourceFile(const std::string &message)
{
    std::string lf;
    for (size_t i = 0; i < message.size(); ++i)
        if (!(message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n'))
            lf += message[i];
    return lf;
}

// Option - "--name VALUE" into *value.
using Option = std::pair<const char *, std::string *>;

// ParseOptions - the command line into the options; -1 to go on, else the
// exit status (0 after --help, which prints usage; 2 for a bad option).
inline int ParseOptions(int argc, char **argv, const char *program, const char *usage,
                        const std::vector<Option> &options)
{
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--help") {
            printf("usage: %s %s\n", program, usage);
            return 0;
        }
        auto found = std::find_if(options.begin(), options.end(), [&](const Option &o) { return k == o.first; });
        if (found == options.end() || i + 1 >= argc) {
            const char *why = found == options.end() ? "is not an option" : "needs a value";
            fprintf(stderr, "%s: %s %s\n", program, k.c_str(), why);
            return 2;
        }
        *found->second = argv[++i];
    }
    return -1;
}

}  // namespace bench

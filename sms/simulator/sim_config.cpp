// sim_config.cpp - reading the simulator's configuration file.
#include "sms/simulator/sim_config.h"

#include "sms/simulator/gsm_simulator_control.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace gsmsim {

namespace {

// Copy - a text into a fixed field, cut and terminated.
void Copy(char *field, size_t size, const std::string &text)
{
    // Copies at most size - 1 bytes and always terminates, so size must be at least 1; for
    // example, a 10-character text into an 8-byte field keeps the first 7 characters and puts the
    // terminator at index 7.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Maps a rule's result name to its GSM_SIM_* value. Unknown names also return 0, the same value as
// "success", so callers must check `known` to tell the two apart.
uint32_t ResultKind(const char *name, bool &known)
{
    known = true;
    if (std::strcmp(name, "success") == 0)
        return GSM_SIM_SYNC_SUCCESS;
    if (std::strcmp(name, "failure") == 0)
        return GSM_SIM_SYNC_FAILURE;
    if (std::strcmp(name, "async-success") == 0)
        return GSM_SIM_ASYNC_SUCCESS;
    if (std::strcmp(name, "async-failure") == 0)
        return GSM_SIM_ASYNC_FAILURE;
    if (std::strcmp(name, "late-failure") == 0)
        return GSM_SIM_LATE_FAILURE;
    known = false;
    return 0;
}

// Properties past GSM_MAX_LINE_PROPERTIES are dropped without notice; propertyCount counts only
// the ones stored.
void AddProperty(GsmLine &line, const char *name, const std::string &value)
{
    if (line.propertyCount >= GSM_MAX_LINE_PROPERTIES)
        return;
    GsmLineProperty &p = line.properties[line.propertyCount++];
    Copy(p.name, sizeof p.name, name);
    Copy(p.value, sizeof p.value, value);
}

// Keeps `lines` from being empty. The engine's single-line init report reads lines[0]
// unconditionally, so it depends on this.
void DefaultLine(SimSettings &s)
{
    if (s.lines.empty())
        s.lines.push_back(SimLine{"1", "Line 1", "Ready", "1", 0, 0});
}

}  // namespace

std::string ProgramFolder()
{
    // A set but empty VELT_PROGRAM_DIR is ignored, and the executable's folder is used instead.
    if (const char *dir = std::getenv("VELT_PROGRAM_DIR"); dir && *dir)
        return dir;
    char path[4096];
    // readlink does not terminate the buffer, so only the returned length n is used. For example,
    // "/opt/app/bin/prog" gives "/opt/app/bin"; a failed readlink, or a path with no slash, gives
    // ".".
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

uint32_t ReadSettings(const std::string &path, SimSettings &out)
{
    // Resetting first means every return path leaves the defaults, including enabled false, in
    // anything the file did not set.
    out = SimSettings{};
    struct stat st {};
    // stat is used only to tell a missing file (disabled) apart from one that cannot be parsed.
    if (stat(path.c_str(), &st) != 0) {
        DefaultLine(out);
        return GSM_ERR_DISABLED;
    }
    pugi::xml_document doc;
    pugi::xml_node root;
    // A file that parses but has no zqsmscomms root element is treated as malformed XML.
    if (!doc.load_file(path.c_str()) || !(root = doc.child("zqsmscomms"))) {
        DefaultLine(out);
        return GSM_ERR_MALFORMED_XML;
    }

    // Inside a file, a missing enabled attribute means enabled, unlike the struct's default of
    // false.
    out.enabled = root.attribute("enabled").as_bool(true);
    if (pugi::xml_node s = root.child("service")) {
        out.serviceName = s.attribute("name").as_string(out.serviceName.c_str());
        out.multiLine = s.attribute("multiline").as_bool(false);
        out.routingMode = s.attribute("routing").as_uint(0);
        out.partLength = s.attribute("partlength").as_uint(160);
        out.autoRoute = s.attribute("autoroute").as_bool(false);
        out.routeLifetimeMinutes = s.attribute("routelifetime").as_uint(1440);
        out.neverUnicode = s.attribute("neverunicode").as_bool(false);
        out.firstParagraph = s.attribute("firstparagraph").as_bool(false);
        out.signature = s.attribute("signature").as_bool(false);
        out.signaturePosition = s.attribute("signatureposition").as_string("after");
        out.signatureField = s.attribute("signaturefield").as_string("");
        out.summary = s.attribute("summary").as_string("");
    }
    // Lines are kept in document order. A line without an id gets "1", so two id-less lines share
    // that id.
    for (pugi::xml_node l : root.children("line")) {
        out.lines.push_back(SimLine{l.attribute("id").as_string("1"), l.attribute("name").as_string(""),
                                    l.attribute("status").as_string("Ready"),
                                    l.attribute("international").as_string("1"),
                                    l.attribute("initdelay").as_uint(0), l.attribute("initerror").as_uint(0)});
    }
    // A rule with an unknown result is skipped rather than failing the read. A missing result
    // means success, and a missing pattern is "*", which matches every number.
    for (pugi::xml_node r : root.children("rule")) {
        bool known = false;
        uint32_t kind = ResultKind(r.attribute("result").as_string("success"), known);
        if (known)
            out.rules.push_back(SimRule{r.attribute("pattern").as_string("*"), kind, r.attribute("code").as_uint(0),
                                        r.attribute("delay").as_uint(0)});
    }
    // Without a folders element, inbox and outbox stay empty, which turns off inbox polling and
    // outbox files in the engine.
    if (pugi::xml_node f = root.child("folders")) {
        out.inbox = f.attribute("inbox").as_string("");
        out.outbox = f.attribute("outbox").as_string("");
    }
    // Applied after parsing, so a file with no line elements still yields the single default line.
    DefaultLine(out);
    return GSM_OK;
}

// Only enabled, service name, line mode and each line's id, name, status and international flag
// count as critical. Lines are compared by position, so reordering them is critical, while init
// delays, init errors, rules and folders never are.
bool IsCriticalChange(const SimSettings &a, const SimSettings &b)
{
    if (a.enabled != b.enabled || a.serviceName != b.serviceName || a.multiLine != b.multiLine ||
        a.lines.size() != b.lines.size())
        return true;
    for (size_t i = 0; i < a.lines.size(); ++i) {
        const SimLine &x = a.lines[i], &y = b.lines[i];
        if (x.id != y.id || x.name != y.name || x.status != y.status || x.international != y.international)
            return true;
    }
    return false;
}

// Writes only the non-critical fields, so Update can apply it to the live config without touching
// the service name, lines or line counters; lineSummary is set by the engine instead.
void FillSettingsInPlace(const SimSettings &s, GsmConfig &c)
{
    c.cutAtFirstBlankLine = s.firstParagraph;
    c.appendSignature = s.signature;
    c.autoRouteEnabled = s.autoRoute;
    c.lineRoutingMode = s.routingMode;
    c.charsPerPart = s.partLength;
    c.routeLifetimeMinutes = s.routeLifetimeMinutes;
    c.neverNonAscii = s.neverUnicode;
    Copy(c.signaturePosition, sizeof c.signaturePosition, s.signaturePosition);
    Copy(c.signatureField, sizeof c.signatureField, s.signatureField);
}

void FillConfig(const SimSettings &s, GsmConfig &c, std::vector<GsmLine> &lines)
{
    // Zeroing also clears linesReady and linesFailed, so they start at 0 for each Init.
    std::memset(&c, 0, sizeof c);
    c.version = GSM_SERVICES_API_VERSION;
    c.serviceReady = s.enabled;
    FillSettingsInPlace(s, c);
    Copy(c.serviceName, sizeof c.serviceName, s.serviceName);
    c.multiLine = s.multiLine;
    // assign gives fresh zeroed records, so each propertyCount starts at 0. c.lines points into
    // this vector's storage, so the vector must outlive the config and must not be resized while
    // the config is in use.
    lines.assign(s.lines.size(), GsmLine{});
    for (size_t i = 0; i < s.lines.size(); ++i) {
        AddProperty(lines[i], "id", s.lines[i].id);
        AddProperty(lines[i], "name", s.lines[i].name);
        AddProperty(lines[i], "status", s.lines[i].status);
        AddProperty(lines[i], "internationalDialingEnabled", s.lines[i].international);
    }
    // Matches the number of init reports the engine schedules: 3 lines in multi-line mode give 3,
    // and any line count in single-line mode gives 1.
    c.linesInitialising = static_cast<uint32_t>(s.multiLine ? lines.size() : 1);
    c.lineCount = static_cast<uint32_t>(lines.size());
    c.lines = lines.data();
}

// For example, with "a*c" against "abbc", the star first matches nothing. At each later mismatch
// it absorbs one more character, so "bb" is absorbed before "c" matches. An empty text matches
// only a pattern made entirely of stars.
bool WildcardMatch(const char *pattern, const char *text)
{
    // Iterative match with one back-track point for the last "*".
    const char *star = nullptr, *resume = nullptr;
    while (*text) {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star) {
            // On a mismatch after a star, retry the pattern just past the star, one text character
            // further on.
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "+44*" matches exactly "+44".
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

}  // namespace gsmsim

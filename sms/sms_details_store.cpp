// sms_details_store.cpp - the SMS sent-details store and its file.
#include "sms/sms_details_store.h"

#include "helpers/layer_calls.h"
#include "platform/core/lasterror.h"
#include "service/service_log.h"
#include "sms/xml_document.h"

#include <pugixml.hpp>

#include <cstdio>

namespace {

// Load reads the lists by the paths and SaveLocked writes them by the element names, so the two
// sets must agree, all under the root "veltsms".
const char kRoot[] = "veltsms";
const char kLastNumber[] = "lastsmsnumber";
const char kLocalList[] = "localsmslists";
const char kInternationalList[] = "internationalsmslists";
const char kEntry[] = "smsdetails";
const char kLastNumberPath[] = "/veltsms/lastsmsnumber";
const char kLocalPath[] = "/veltsms/localsmslists/smsdetails";
const char kInternationalPath[] = "/veltsms/internationalsmslists/smsdetails";
// Records are kept while fewer than 30 whole days old.
constexpr long kKeepDays = 30;
constexpr long kSecondsPerDay = 86400;

void ReadList(const pugi::xml_document &doc, const char *xpath, std::vector<SmsDetailsEntry> &out)
{
    // Missing attributes or text read as empty strings, so such an entry is kept in memory but
    // fails WholeDaysOld and is dropped with a warning at the next purge.
    for (const pugi::xpath_node &n : doc.select_nodes(xpath)) {
        pugi::xml_node e = n.node();
        out.push_back(SmsDetailsEntry{e.attribute("date").value(), e.attribute("time").value(), e.text().get(),
                                      e.attribute("email").value()});
    }
}

void WriteList(CXmlDocument &doc, const char *name, const std::vector<SmsDetailsEntry> &list)
{
    // The list element is written even when the list is empty, and attached to the root only after
    // all its entries are added.
    CXmlDocument::Element parent = doc.CreateElement(name);
    for (const SmsDetailsEntry &r : list) {
        CXmlDocument::Element e = doc.AddTextElement(parent, kEntry, r.text.c_str());
        doc.SetAttribute(e, "date", r.date.c_str());
        doc.SetAttribute(e, "time", r.time.c_str());
        doc.SetAttribute(e, "email", r.email.c_str());
    }
    doc.AppendChild(doc.Root(), parent);
}

// WholeDaysOld - the whole days from the record's local date and time to
// `now`; false when the date and time are not six numbers of a real time.
bool WholeDaysOld(const SmsDetailsEntry &r, time_t now, long &days)
{
    std::string stamp = r.date + " " + r.time;
    std::tm tm{};
    char tail = 0;
    // The %c after the seconds catches trailing text: anything after the seconds gives 7
    // conversions and is rejected, as is a stamp missing a field.
    if (std::sscanf(stamp.c_str(), "%d-%d-%d %d:%d:%d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &tail) != 6)
        return false;
    // Day 31 is accepted in any month and mktime carries it on, so 2024-02-31 counts as March 2;
    // second 60 allows a leap second.
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour < 0 ||
        tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60 ||
        tm.tm_year < 1970 || tm.tm_year > 9999)
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;  // the zone's rules decide daylight saving
    time_t then = std::mktime(&tm);
    if (then == static_cast<time_t>(-1))
        return false;
    // Division truncates toward zero: 2,591,999 seconds is 29 days and kept, 2,592,000 is 30 and
    // dropped; a stamp in the future gives 0 or fewer days and is kept.
    days = static_cast<long>((now - then) / kSecondsPerDay);
    return true;
}

void PurgeList(std::vector<SmsDetailsEntry> &list, time_t now, const char *which)
{
    // Survivors are moved into a new list that is swapped in, so the kept records keep their
    // order.
    std::vector<SmsDetailsEntry> kept;
    for (SmsDetailsEntry &r : list) {
        long days = 0;
        if (!WholeDaysOld(r, now, days)) {
            ServiceLogWarning("SmsDetailsStore: dropped %s record with unreadable date [%s %s] (%s)", which,
                              r.date.c_str(), r.time.c_str(), r.text.c_str());
            continue;
        }
        if (days < kKeepDays)
            kept.push_back(std::move(r));
    }
    list.swap(kept);
}

}  // namespace

SmsDetailsStore::SmsDetailsStore(std::string path, Clock clock) : path_(std::move(path)), clock_(std::move(clock))
{
    // An empty path means the file named kFileName beside the module; a null clock means the
    // system time, and a given clock decides every date written and every purge.
    if (path_.empty())
        path_ = velthlps::layer::besidemodule(kFileName, nullptr);
    if (!clock_)
        clock_ = [] { return std::time(nullptr); };
}

// Load - read the file; anything unreadable leaves the store empty.
void SmsDetailsStore::Load()
{
    std::lock_guard<std::mutex> g(lock_);
    // Cleared before reading, so a file that is missing or cannot be parsed leaves the store
    // empty; only a missing file goes unlogged. Load does not purge: old records stay until the
    // next save or PurgeExpired.
    details_ = SmsDetails{};
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_file(path_.c_str());
    if (!parsed) {
        if (parsed.status != pugi::status_file_not_found)
            ServiceLogWarning("SmsDetailsStore: cannot read %s (%s); starting empty", path_.c_str(),
                              parsed.description());
        return;
    }
    if (pugi::xpath_node last = doc.select_node(kLastNumberPath))
        details_.lastSmsNumber = last.node().text().get();
    ReadList(doc, kLocalPath, details_.local);
    ReadList(doc, kInternationalPath, details_.international);
}

bool SmsDetailsStore::Save()
{
    std::lock_guard<std::mutex> g(lock_);
    return SaveLocked();
}

bool SmsDetailsStore::SaveLocked()
{
    // Every save purges first, so memory and file both lose records 30 or more days old and those
    // with unreadable dates.
    PurgeLocked();
    CXmlDocument doc;
    if (!doc.Create(kRoot))
        return false;
    doc.AddTextElement(doc.Root(), kLastNumber, details_.lastSmsNumber.c_str());
    WriteList(doc, kLocalList, details_.local);
    WriteList(doc, kInternationalList, details_.international);
    bool saved = doc.Save(path_);
    if (!saved)
        ServiceLogError("SmsDetailsStore: cannot save %s (error %u)", path_.c_str(), GetLastError());
    // The document is closed whether the save worked or not.
    doc.Close();
    return saved;
}

void SmsDetailsStore::SetLastSmsNumber(const char *number)
{
    std::lock_guard<std::mutex> g(lock_);
    // Null is stored as empty and the file is rewritten at once; the save's result is not passed
    // to the caller.
    details_.lastSmsNumber = number ? number : "";
    SaveLocked();
}

// AddSentSms - one record dated now, local time.
void SmsDetailsStore::AddSentSms(const char *email, const char *text, bool local)
{
    std::lock_guard<std::mutex> g(lock_);
    time_t now = clock_();
    std::tm tm{};
    // Date and time are written in the form WholeDaysOld reads back, local time on both sides, so
    // a record's age counts from when it was added.
    localtime_r(&now, &tm);
    char date[32], time[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    std::strftime(time, sizeof time, "%H:%M:%S", &tm);
    SmsDetailsEntry r{date, time, text ? text : "", email ? email : ""};
    (local ? details_.local : details_.international).push_back(std::move(r));
    SaveLocked();
}

void SmsDetailsStore::PurgeExpired()
{
    std::lock_guard<std::mutex> g(lock_);
    // Only the lists in memory change; the file keeps the purged records until the next save.
    PurgeLocked();
}

void SmsDetailsStore::PurgeLocked()
{
    time_t now = clock_();
    PurgeList(details_.local, now, "local");
    PurgeList(details_.international, now, "international");
}

void SmsDetailsStore::GetDetails(SmsDetails &out)
{
    std::lock_guard<std::mutex> g(lock_);
    // A copy taken under the lock, so the caller can use it while records are added.
    out = details_;
}

void SmsDetailsStore::GetDetails(std::string &lastNumber, DWORD &localCount, DWORD &internationalCount)
{
    std::lock_guard<std::mutex> g(lock_);
    lastNumber = details_.lastSmsNumber;
    localCount = static_cast<DWORD>(details_.local.size());
    internationalCount = static_cast<DWORD>(details_.international.size());
}

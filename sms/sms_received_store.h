// sms_received_store.h - SmsReceivedStore: the durable records of received
// SMS whose report mail, CSV line and archive record are not all made yet.
//
// A received SMS has no job file to wait in. As soon as the receive thread
// has routed it, what its report needs (the sender's number, the users, the
// text and the report's texts) is written to a record of its own in a
// private folder of the service ("data/smsreceived" beside the program,
// mode 0700, never a shared folder). The record is marked once the report
// is a job in the in folder ("reported") and once the CSV line, the archive
// record and the counter are written ("logged"), and removed once both are.
// A run that finds records at its start makes what each still owes, and
// only that: a kill after the report was made and marked makes no second
// report, and no second CSV line.
//
// Records are replaced whole and flushed (the replace-file step of the file
// layer), so a kill leaves the old record or the new one; a replacement cut
// off leaves "<record>.tmp.<pid>.<n>", which Load removes. Names:
// "rcv<32 hex digits>.rec".
//
// Load trusts only a regular file of one name owned by the service's user
// that reads as a record. Anything else under a record's name (a foreign
// file, a link, a record cut or damaged) is renamed "<name>.bad" (never
// followed, never read again) and named once by `log`; it stops nothing.
//
// Threads: the store keeps no state but its folder; each record is
// changed by one thread at a time (the caller's lock).
#pragma once

#include <functional>
#include <string>
#include <vector>

// SmsReceivedReport - one received SMS whose report or log entry is owed.
struct SmsReceivedReport {
    std::string number;          // the sender's number
    std::u16string users;        // the users to tell, separated by U+0001
    std::u16string usersShown;   // the same, separated by commas (CSV line)
    std::u16string text;         // the SMS text, cleaned
    std::string status;          // the report's status text
    std::string details;         // the report's details text
    bool reported = false;       // the report mail is a job in the in folder
    bool logged = false;         // CSV line, archive record and counter written
    std::string path;            // the record; empty when none could be written
};

class SmsReceivedStore {
public:
    // SetFolder - the folder of the records (made at the first Keep).
    void SetFolder(std::string folder) { folder_ = std::move(folder); }
    const std::string &Folder() const { return folder_; }

    // Keep - a new record of `report` (the folder made when missing);
    // `report.path` names it. False (errno set, `report.path` empty) when it
    // could not be written.
    bool Keep(SmsReceivedReport &report);
    // Update - the record of `report` rewritten with its marks; false (errno
    // set) when it could not be (the record then holds its marks before).
    // True with nothing done when `report` has no record.
    bool Update(const SmsReceivedReport &report);
    // Remove - the record of `report` goes; false (errno set) when it could
    // not. True when it has no record.
    bool Remove(const SmsReceivedReport &report);
    // Load - every record left in the folder, oldest first; what cannot be
    // trusted is set aside (see above) and each named once by `log`.
    std::vector<SmsReceivedReport> Load(const std::function<void(const std::string &)> &log);

    static constexpr const char *kPrefix = "rcv";
    static constexpr const char *kSuffix = ".rec";

private:
    std::string folder_;
};

// drop_intake.cpp - CDownloadThread::ProcessEML: every "*.eml" of the
// sink-drop folder becomes a normalised mail file "<32 hex>.tmp.rsa".
//
// The ".eml" is only ever read. Its one message is written to a new
// "mta<32 hex>.tmp" (with the "x-receiver" fields of its leading block joined
// into one and any later one removed, TNEF turned into MIME) and flushed.
// Then the ".eml" is claimed: renamed, with the folder flushed, to "<the
// same 32 hex>.tmp.eml", so that from here on the source and its normalised
// file share a name. The ".tmp" is renamed to "<32 hex>.tmp.rsa" with the
// folder flushed, and only then does the claimed source go. A crash at any
// point leaves the mail once: the ".eml", the claimed source alone
// (normalised again by a later pass, which lists it as any "*.eml"), or the
// ".rsa" (a claimed source beside its ".rsa" is removed unread). So no
// crash makes one mail into two.
//
// Failures: a ".eml" gone stays for a later pass; one in use, locked or
// refused (the state another account controls, IsEntryHeld) waits alone,
// told of once, and the pass goes on; one the parser refuses (or that
// cannot be tested or normalised) gets ".bad" appended, and so does an entry
// that is no mail file at all (OpenDropFile), before anything reads it;
// where that name cannot be had (a name too long for ".bad"), the entry is
// left, told of once and passed over by the listing for as long as it
// stays (LeftInPlace); a passing fault (full disk, I/O error, no descriptors, no memory) removes
// what the attempt made, leaves the mail under its name and stops the pass
// (NormaliseEml's result tells the caller).
//
// The folder is shared: the normalised file is flushed through the handle
// this pass made it with (never opened again by name), and it is published,
// and the claimed source let go, only while its name still holds a regular
// file of one name. A link, FIFO or folder that another account puts there
// is set aside and told of once; the mail stays for the next pass, with no
// pause (it is no passing fault).
#include "gateway/download_thread.h"

#include "gateway/hex_names.h"
#include "gateway/passing_faults.h"
#include "gateway/receiver_block.h"
#include "gateway/tnef2mime.h"
#include "helpers/dirfilelist_c.h"
#include "helpers/stream_on_file_with_offset.h"
#include "mime/mime_entity.h"
#include "mime/utils.h"
#include "platform/com/comerror.h"
#include "platform/com/guid.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "service/service_log.h"
#include "service/utilities_interface.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr int kMaxEmlPerPass = 100000;

// NewTmpPath - "mta<32 upper-case hex digits>.tmp" in the folder: the 16
// bytes of a new GUID in memory order, or the digits given. The prefix is
// the MTA's own (kOwnTmpPrefix), so its start-up sweep never takes a file
// another writer of the folder is writing.
std::string NewTmpPath(const std::string &folder, const std::string &hex = "")
{
    if (!hex.empty())
        return folder + "/" + kOwnTmpPrefix + hex + ".tmp";
    GUID guid{};
    CoCreateGuid(&guid);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&guid);
    char name[40];
    for (int i = 0; i < 16; ++i)
        std::snprintf(name + 2 * i, 3, "%02X", bytes[i]);
    return folder + "/" + kOwnTmpPrefix + name + ".tmp";
}

// KindOf - what an entry that is no file of one name is, for a log line;
// "" for a file of one name.
const char *KindOf(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return velt::platform::EntryKind(st.st_mode);
    return st.st_nlink != 1 ? "a file with a second name" : "";
}

// HeldHandle - one more reference to a handle that a stream owns, so the
// file can still be flushed through it once the stream has closed its own.
struct HeldHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~HeldHandle() { Close(); }
    void Close()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

// ClaimedHex - for "<32 hex digits>.tmp.eml" (a source claimed by an earlier
// pass) its 32 digits, else "".
std::string ClaimedHex(const std::string &path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.size() != 40 || name.compare(32, 8, ".tmp.eml") != 0 || !IsHexRun(name, 0, 32))
        return "";
    return name.substr(0, 32);
}

// ScopedMessage - a MIME message freed at the end of the scope.
struct ScopedMessage {
    CMimeMessage *message = nullptr;
    ~ScopedMessage() { Free(); }
    void Free()
    {
        if (message)
            DeleteMimeMessage(message);
        message = nullptr;
    }
};

// RemoveFile - delete a file this pass made; logged when it stays.
void RemoveFile(const std::string &path)
{
    if (!path.empty() && !DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        ServiceLogError("ProcessEML: failed to delete destination file[%ld]", static_cast<long>(GetLastError()));
}

}  // namespace

void CDownloadThread::ProcessEML()
{
    if (!m_intakeGate.Due(Now()))
        return;
    velthlps::dirfilelist_c list(SinkDropFolder().c_str(), "*.eml", kMaxEmlPerPass, LeftInPlace());
    for (bool more = list.first(); more; more = list.next()) {
        if (IsStopRequested())
            break;
        char path[4096];
        if (!list.getpathA(path, sizeof path))
            continue;
        std::string hex = ClaimedHex(path);
        std::string ready = SinkDropFolder() + "/" + hex + ".tmp.rsa";
        struct stat st {};
        if (!hex.empty() && velt::platform::EntryStat(ready, &st) == 0) {
            /*
             * Normalised before the process ended: the ".rsa" is the copy
             * that counts, when it is a file of one name. Anything else
             * under its name is set aside (logged once) and the source, the
             * only copy of the mail, is normalised again; while such an
             * entry stays, the source waits beside it.
             */
            if (StillOurs(ready)) {
                if (DeleteFileA(path))
                    ServiceLogWarning("ProcessEML: removed the source of a mail normalised before[%s]", path);
                continue;
            }
            if (velt::platform::EntryStat(ready, &st) == 0)
                continue;
        }
        IntakeResult result = NormaliseEml(path, hex);
        if (result == IntakeResult::Normalised) {
            m_intakeGate.Cleared();
            m_intakeWaits.Taken(path);
            ServiceLogInfo("ProcessEML: processing file[%s] successful", path);
        } else if (result == IntakeResult::Held) {
            m_intakeWaits.Waits(path, m_lastFault.c_str(), m_lastFaultCode);
        } else if (result == IntakeResult::PassingFault) {
            m_intakeGate.Fault(Now(), m_lastFault, path, m_lastFaultCode, m_status);
            break;
        }
    }
    m_intakeWaits.EndPass();
}

/*
 * NormaliseEml - one ".eml" (rules at the top of the file); `hex` holds the
 * digits of a source claimed by an earlier pass ("" for a new ".eml").
 */
CDownloadThread::IntakeResult CDownloadThread::NormaliseEml(const std::string &emlPath, const std::string &hex)
{
    /*
     * Open. A file gone is left alone, and one in use (the producer still
     * writing under this name, or another account holding it) waits: a
     * later pass sees it again. An entry that is no mail file was set aside
     * by the open, unread.
     */
    CStreamOnFileWithOffset source;
    bool setAside = false;
    HANDLE file = OpenDropFile(emlPath, FILE_SHARE_READ, setAside);
    if (file == INVALID_HANDLE_VALUE) {
        if (setAside)
            return IntakeResult::Left;
        HRESULT opened = HresultFromLastError();
        if (Tells(opened))   // an outage or a waiting entry is told of once, not on every try
            ServiceLogError("ProcessEML: failed to open stream over file[0x%X]", static_cast<unsigned>(opened));
        if (!IsMailFault(opened))
            return PassingFault("the mail could not be opened", opened);
        return IntakeResult::Left;
    }
    HRESULT hr = source.AttachHandle(file);
    ServiceLogInfo("ProcessEML: loading file[%s]...", emlPath.c_str());
    if (m_sourceArchive)
        m_utilities->CopyToSourceArchive(emlPath.c_str());

    std::string merged, destination;
    CStreamOnFileWithOffset mergedStream, target;
    HeldHandle ownFile;   // the destination as this pass made it: flushed through this, never reopened
    auto removeAttempt = [&] {
        source.CloseFile();
        mergedStream.CloseFile();
        target.CloseFile();
        ownFile.Close();
        RemoveFile(destination);
        RemoveFile(merged);
    };
    // bad - the mail itself failed: kept as ".bad", or, when even that
    // fails, left under its name and passed over for the rest of the run
    // (told of once, not read again pass after pass).
    auto bad = [&](const char *format, HRESULT code) {
        ServiceLogError(format, static_cast<unsigned long>(code));
        removeAttempt();
        if (m_utilities->RenameToBad(emlPath.c_str()))
            return IntakeResult::Bad;
        m_leftMails.Remember(emlPath);
        return IntakeResult::Left;
    };
    // passing - the machine failed: the attempt is undone, the mail stays.
    auto passing = [&](const char *format, HRESULT code) {
        if (Tells(code))
            ServiceLogError(format, static_cast<unsigned long>(code));
        removeAttempt();
        return PassingFault("the mail could not be normalised", code);
    };
    // failed - a content failure unless the code is a passing fault.
    auto failed = [&](const char *format, HRESULT code) {
        return IsMailFault(code) ? bad(format, code) : passing(format, code);
    };

    /*
     * Read the leading x-receiver block from the file's lines, then parse
     * and test.
     */
    ReceiverBlock block;
    hr = ReadReceiverBlock(&source, block);
    if (FAILED(hr))
        return failed("ProcessEML: failed to read the x-receiver block[0x%lX]", hr);
    ScopedMessage parsed;
    hr = CreateMimeMessage(&parsed.message, m_mimeLibrary);
    if (FAILED(hr))
        return passing("ProcessEML: failed to create instance of MIME message[0x%lx]", hr);
    hr = parsed.message->LoadFromStream(&source);
    if (FAILED(hr))
        return failed("ProcessEML: failed to load message[0x%lX]", hr);
    ServiceLogInfo("ProcessEML: loading file...ok");
    BOOL isTnef = FALSE;
    hr = IsTnefMessage(parsed.message, &isTnef);
    if (FAILED(hr))
        return failed("ProcessEML: failed to determine if the message is TNEF[0x%lX]", hr);
    ServiceLogInfo(isTnef ? "ProcessEML: message is TNEF" : "ProcessEML: message is not TNEF");

    /*
     * Make the block the message's only "x-receiver" field (JoinReceivers).
     * The joined message goes to a file of its own, never back into the
     * ".eml": rewriting the only copy in place would lose the mail in a
     * crash or on a full disk.
     */
    IStream *input = &source;
    if (JoinReceivers(parsed.message, block)) {
        merged = NewTmpPath(SinkDropFolder());
        hr = mergedStream.OpenFileA(merged.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
        if (FAILED(hr)) {
            merged.clear();   // CREATE_NEW failed: not ours to remove; a file of ours, never the mail's fault
            return passing("ProcessEML: failed to save message after coalescing x-headers[0x%lX]", hr);
        }
        hr = parsed.message->SaveToStream(&mergedStream, FALSE);
        if (FAILED(hr))
            return failed("ProcessEML: failed to save message after coalescing x-headers[0x%lX]", hr);
        input = &mergedStream;
    }
    parsed.Free();

    /*
     * Write the destination (a claimed source's own name: a half-written one
     * of an earlier attempt is replaced).
     */
    destination = NewTmpPath(SinkDropFolder(), hex);
    if (!hex.empty())
        RemoveFile(destination);
    ServiceLogInfo("ProcessEML: destination file[%s]", destination.c_str());
    HANDLE made = CreateFileA(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    hr = made == INVALID_HANDLE_VALUE ? HresultFromLastError() : target.AttachHandle(made);
    if (made != INVALID_HANDLE_VALUE)
        ownFile.handle = DuplicateHandleRef(made);
    if (FAILED(hr)) {
        destination.clear();
        if (Tells(hr))
            ServiceLogError("ProcessEML: failed to create destination file, err[%ld]", static_cast<long>(hr));
        removeAttempt();
        return PassingFault("the normalised mail could not be created", hr);
    }
    LARGE_INTEGER zero{};
    hr = input->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return passing("ProcessEML: failed to rewind the input file to the beginning[0x%lX]", hr);
    if (isTnef) {
        hr = m_tnef->Convert(input, &target);
        if (FAILED(hr))
            return failed("ProcessEML: TNEF2MIME conversion failed[0x%lX]", hr);
    } else {
        STATSTG stat{};
        hr = input->Stat(&stat, STATFLAG_NONAME);
        if (FAILED(hr))
            return passing("ProcessEML: failed to determine source stream size[0x%lx]", hr);
        ULARGE_INTEGER written{};
        hr = input->CopyTo(&target, stat.cbSize, nullptr, &written);
        if (SUCCEEDED(hr) && written.QuadPart != stat.cbSize.QuadPart)
            hr = STG_E_MEDIUMFULL;
        if (FAILED(hr))   // a copy of bytes read before: never the mail's fault
            return passing("ProcessEML: failed to copy source stream to destination[0x%lX]", hr);
    }
    target.CloseFile();
    mergedStream.CloseFile();
    source.CloseFile();   // read whole; the claim renames it
    RemoveFile(merged);
    merged.clear();

    /*
     * Publish: flush the file, claim the source under the same digits,
     * rename the file with the folder flushed, and only then let the source
     * go. A disk that cannot flush is a passing fault: the source stays.
     */
    std::string digits = destination.substr(destination.size() - 36, 32);
    std::string claimed = SinkDropFolder() + "/" + digits + ".tmp.eml";
    std::string ready = SinkDropFolder() + "/" + digits + ".tmp.rsa";
    if (!FlushFileBuffers(ownFile.handle)) {
        hr = HresultFromLastError();
        return passing("ProcessEML: failed to flush the destination file[0x%lX]", hr);
    }
    ownFile.Close();
    if (!StillOurs(destination)) {
        destination.clear();   // not ours: set aside, never removed as ours
        removeAttempt();
        return IntakeResult::Left;
    }
    if (hex.empty() && !MoveFileExA(emlPath.c_str(), claimed.c_str(), MOVEFILE_WRITE_THROUGH)) {
        hr = HresultFromLastError();
        removeAttempt();
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            return IntakeResult::Left;   // taken away meanwhile
        if (Tells(hr))
            ServiceLogError("ProcessEML: failed to claim the source file[%s][0x%X]", emlPath.c_str(),
                            static_cast<unsigned>(hr));
        return PassingFault("the mail could not be claimed", hr);
    }
    ServiceLogInfo("ProcessEML: renaming the destination file to .rsa");
    if (!MoveFileExA(destination.c_str(), ready.c_str(), MOVEFILE_WRITE_THROUGH)) {
        hr = HresultFromLastError();
        if (Tells(hr))
            ServiceLogError("ProcessEML: failed to rename to .rsa[%ld]", static_cast<long>(GetLastError()));
        removeAttempt();
        if (GetFileAttributesA(ready.c_str()) != INVALID_FILE_ATTRIBUTES)
            RemoveFile(ready);   // renamed but its name not flushed: the source is the copy that counts
        return PassingFault("the normalised mail could not be renamed", hr);
    }
    if (!StillOurs(ready))
        return IntakeResult::Left;   // the claimed source stays: the next pass normalises it again
    if (!DeleteFileA(claimed.c_str()))
        ServiceLogError("ProcessEML: failed to delete source file after processing[%ld]",
                        static_cast<long>(GetLastError()));
    // The name it was dropped under, for the ".bad" the conversion may keep
    // it as (a claimed source of an earlier run has lost it).
    if (hex.empty()) {
        if (m_droppedNames.size() >= kMaxDroppedNames)
            m_droppedNames.clear();
        m_droppedNames[ready] = emlPath.substr(emlPath.find_last_of('/') + 1);
        ServiceLogInfo("ProcessEML: [%s] is taken in as [%s]", emlPath.c_str(), ready.c_str());
    }
    return IntakeResult::Normalised;
}

/*
 * StillOurs - the normalised file is published by its name, so the entry
 * under that name must still be the file this pass wrote: a regular file of
 * one name. Another account may have put a link, a FIFO or a folder there
 * meanwhile: that is set aside (renamed ".bad", or left and told of once),
 * and the mail, still under its own name, is normalised again by the next
 * pass; it is no passing fault, so nothing waits for it.
 */
bool CDownloadThread::StillOurs(const std::string &path)
{
    struct stat st {};
    if (velt::platform::EntryStat(path, &st) != 0) {
        ServiceLogError("ProcessEML: the destination file[%s] is gone; the mail stays for the next pass", path.c_str());
        return false;
    }
    const char *kind = KindOf(st);
    if (!*kind)
        return true;
    switch (m_setAside.SetAside(path)) {
    case velt::platform::CSetAsideList::Outcome::kRenamed:
        ServiceLogError("ProcessEML: [%s] was replaced by %s, not our file: renamed to .bad; the mail stays for the "
                        "next pass", path.c_str(), kind);
        break;
    case velt::platform::CSetAsideList::Outcome::kLeft:
        ServiceLogError("ProcessEML: [%s] was replaced by %s, not our file: left in place; the mail stays for the "
                        "next pass", path.c_str(), kind);
        break;
    case velt::platform::CSetAsideList::Outcome::kKnown:
        break;
    }
    return false;
}

/*
 * PassingFault - the mail stays under its name: a fault of the machine
 * stops the pass; an entry in use, locked or refused waits alone (Held).
 */
CDownloadThread::IntakeResult CDownloadThread::PassingFault(const char *what, HRESULT hr)
{
    m_lastFault = what;
    m_lastFaultCode = hr;
    return IsEntryHeld(hr) ? IntakeResult::Held : IntakeResult::PassingFault;
}

// Tells - whether a failure of `hr` is logged where it happens: not in an
// outage (told of once) nor for an entry that waits (told of once).
bool CDownloadThread::Tells(HRESULT hr) const { return !m_intakeGate.InOutage() && !IsEntryHeld(hr); }

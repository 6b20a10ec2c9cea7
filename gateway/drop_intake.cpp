// drop_intake.cpp - CDownloadThread::ProcessEML: every "*.eml" of the
// sink-drop folder is claimed into the MTA's private intake folder
// (intake_claims.cpp) and becomes a normalised mail file "<32 hex>.tmp.rsa"
// there.
//
// The claimed mail "<32 hex>.tmp.eml" is only ever read, and no further than
// the length it had when it was judged (CIntakeSource): a mail longer than
// the limit (mail_size_limit.h) is refused before it is read. Its one
// message is written to a new "mta<the same 32 hex>.tmp" (mode 0600, with
// the "x-receiver" fields of its leading block joined into one and any
// later one removed, TNEF turned into MIME), in pieces of 64 KB, each read
// asking for a stop, and flushed. The ".tmp" is renamed to
// "<32 hex>.tmp.rsa" with the folder flushed, and only then does the
// claimed mail go. A crash at any point leaves the mail once: the ".eml" in
// the sink-drop folder, the claimed mail alone (normalised again by a later
// pass), or the ".rsa" (a claimed mail beside its ".rsa" is removed
// unread). So no crash makes one mail into two, and no name of a claimed
// mail is one another account can reach.
//
// Failures: a ".eml" gone stays for a later pass; one in use, locked or
// refused (the state another account controls, IsEntryHeld) waits alone,
// told of once, and the pass goes on; an entry that is no mail file at all
// is set aside (OpenDropFile) before anything reads it. A claimed mail the
// reader refuses (its "x-receiver" block, the MIME reader, the TNEF
// converter) ends as one longer than the limit does: its sender answered,
// the mail kept as ".bad" in the intake folder with a line naming it
// (RefuseClaimed, intake_refusal.cpp); where no ".bad" name can be had it is
// left, told of once and passed over for as long as it stays (LeftInPlace).
// A passing fault (full disk, I/O error, no descriptors, no memory) removes
// what the attempt made, leaves the mail claimed under its name and stops
// the pass (NormaliseEml's result tells the caller); a stop does the same,
// quietly.
#include "gateway/download_thread.h"

#include "gateway/hex_names.h"
#include "gateway/intake_folder.h"
#include "gateway/intake_source.h"
#include "gateway/passing_faults.h"
#include "gateway/receiver_block.h"
#include "gateway/sender_answer.h"
#include "gateway/tnef2mime.h"
#include "helpers/dirfilelist_c.h"
#include "helpers/stream_on_file_with_offset.h"
#include "mime/mime_entity.h"
#include "mime/utils.h"
#include "platform/com/comerror.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "service/service_log.h"
#include "service/utilities_interface.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr int kMaxEmlPerPass = 100000;

// NewTmpPath - "mta<32 upper-case hex digits>.tmp" in the folder: new
// random digits, or the digits given. The prefix is the MTA's own
// (kOwnTmpPrefix), so its start-up sweep never takes a file another writer
// of the sink-drop folder is writing.
std::string NewTmpPath(const std::string &folder, const std::string &hex = "")
{
    return folder + "/" + kOwnTmpPrefix + (hex.empty() ? NewHexDigits() : hex) + ".tmp";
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

/*
 * ProcessEML - first the mails claimed by an earlier pass or run (in the
 * intake folder), then the sources earlier versions claimed in the
 * sink-drop folder itself, then every new drop: each claimed, then
 * normalised.
 */
void CDownloadThread::ProcessEML()
{
    if (!m_intakeGate.Due(Now()))
        return;
    if (!IntakeReady()) {
        m_intakeGate.Fault(Now(), "the intake folder could not be made", IntakeFolder(), HresultFromLastError(),
                           m_status);
        return;
    }
    for (const std::string &path : ListFiles(IntakeFolder(), "*.tmp.eml", LeftInPlace())) {
        if (IsStopRequested())
            return;
        std::string hex = ClaimedHex(path);
        if (hex.empty() || m_leftMails.Knows(path))
            continue;
        if (!TakeClaimed(path, hex))
            return;
    }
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
        if (!hex.empty() && velt::platform::EntryIsOwn(path, S_IFREG) && velt::platform::EntryStat(ready, &st) == 0 &&
            velt::platform::EntryIsOwn(ready, S_IFREG)) {
            // Normalised by an earlier version before it ended: the ".rsa"
            // is the copy that counts (claimed by the conversion pass).
            if (DeleteFileA(path))
                ServiceLogWarning("ProcessEML: removed the source of a mail normalised before[%s]", path);
            continue;
        }
        std::string claimed;
        IntakeResult result = ClaimDrop(path, claimed, hex);
        if (result == IntakeResult::Normalised) {
            m_intakeWaits.Taken(path);
            if (m_droppedNames.size() >= kMaxDroppedNames)
                m_droppedNames.clear();
            m_droppedNames[IntakeFolder() + "/" + hex + ".tmp.rsa"] = std::string(path).substr(
                std::string(path).find_last_of('/') + 1);
            if (!TakeClaimed(claimed, hex))
                break;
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
 * TakeClaimed - a claimed mail whose normalised file exists already (a
 * process ended between the two) goes; any other is normalised. False when
 * a passing fault stops the pass.
 */
bool CDownloadThread::TakeClaimed(const std::string &claimed, const std::string &hex)
{
    std::string ready = IntakeFolder() + "/" + hex + ".tmp.rsa";
    if (GetFileAttributesA(ready.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (DeleteFileA(claimed.c_str()))
            ServiceLogWarning("ProcessEML: removed the source of a mail normalised before[%s]", claimed.c_str());
        return true;
    }
    IntakeResult result = NormaliseEml(claimed, hex);
    if (result == IntakeResult::Normalised) {
        m_intakeGate.Cleared();
        m_intakeWaits.Taken(claimed);
        ServiceLogInfo("ProcessEML: processing file[%s] successful", claimed.c_str());
    } else if (result == IntakeResult::Held) {
        m_intakeWaits.Waits(claimed, m_lastFault.c_str(), m_lastFaultCode);
    } else if (result == IntakeResult::PassingFault) {
        m_intakeGate.Fault(Now(), m_lastFault, claimed, m_lastFaultCode, m_status);
        return false;
    }
    return true;
}

/*
 * NormaliseEml - one ".eml" (rules at the top of the file); `hex` holds the
 * digits of a source claimed by an earlier pass ("" for a new ".eml").
 */
CDownloadThread::IntakeResult CDownloadThread::NormaliseEml(const std::string &emlPath, const std::string &hex)
{
    /*
     * Open. A file gone is left alone, and one in use (the drop writer still
     * holding it) waits: a later pass sees it again. An entry that is no
     * mail file was set aside by the open, unread. A mail longer than the
     * limit is refused before anything of it is read but its head.
     */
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
    std::string tooLong;
    uint64_t length = 0;
    if (OverLimit(file, length, tooLong)) {
        CloseHandle(file);
        return RefuseClaimed(emlPath, tooLong);
    }
    auto stopped = [this] { return IsStopRequested() != FALSE; };
    CIntakeSource source(length, stopped);
    HRESULT hr = source.AttachHandle(file);
    ServiceLogInfo("ProcessEML: loading file[%s]...", emlPath.c_str());
    if (m_sourceArchive)
        m_utilities->CopyToSourceArchive(emlPath.c_str());

    std::string merged, destination;
    CIntakeSource mergedStream(UINT64_MAX, stopped);
    CStreamOnFileWithOffset target;
    HeldHandle ownFile;   // the destination as this pass made it: flushed through this, never reopened
    auto removeAttempt = [&] {
        source.CloseFile();
        mergedStream.CloseFile();
        target.CloseFile();
        ownFile.Close();
        RemoveFile(destination);
        RemoveFile(merged);
    };
    // bad - the mail itself failed: its sender answered and the mail kept
    // as ".bad" (RefuseClaimed). A stop ends the attempt with the mail
    // still claimed, for the next run.
    auto bad = [&](const char *format, HRESULT code) {
        removeAttempt();
        if (IsStopRequested())
            return IntakeResult::Left;
        char why[256];
        std::snprintf(why, sizeof why, format, static_cast<unsigned long>(code));
        return RefuseClaimed(emlPath, why);
    };
    // passing - the machine failed: the attempt is undone, the mail stays.
    auto passing = [&](const char *format, HRESULT code) {
        removeAttempt();
        if (IsStopRequested())
            return IntakeResult::Left;
        if (Tells(code))
            ServiceLogError(format, static_cast<unsigned long>(code));
        return PassingFault("the mail could not be normalised", code);
    };
    // failed - a content failure unless the code is a passing fault.
    auto failed = [&](const char *format, HRESULT code) {
        return IsMailFault(code) && code != E_ABORT ? bad(format, code) : passing(format, code);
    };

    /*
     * Read the leading x-receiver block from the file's lines, then parse
     * and test.
     */
    ReceiverBlock block;
    hr = ReadReceiverBlock(&source, block);
    if (FAILED(hr))
        return failed("the x-receiver block cannot be read[0x%lX]", hr);
    ScopedMessage parsed;
    hr = CreateMimeMessage(&parsed.message, m_mimeLibrary);
    if (FAILED(hr))
        return passing("ProcessEML: failed to create instance of MIME message[0x%lx]", hr);
    hr = parsed.message->LoadFromStream(&source);
    if (FAILED(hr))
        return failed("the MIME reader refuses it[0x%lX]", hr);
    ServiceLogInfo("ProcessEML: loading file...ok");
    BOOL isTnef = FALSE;
    hr = IsTnefMessage(parsed.message, &isTnef);
    if (FAILED(hr))
        return failed("it cannot be told whether it is TNEF[0x%lX]", hr);
    ServiceLogInfo(isTnef ? "ProcessEML: message is TNEF" : "ProcessEML: message is not TNEF");

    /*
     * Make the block the message's only "x-receiver" field (JoinReceivers).
     * The joined message goes to a file of its own, never back into the
     * mail: rewriting the only copy in place would lose the mail in a crash
     * or on a full disk.
     */
    IStream *input = &source;
    if (JoinReceivers(parsed.message, block)) {
        merged = NewTmpPath(IntakeFolder());
        hr = mergedStream.OpenFileA(merged.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
        if (FAILED(hr)) {
            merged.clear();   // CREATE_NEW failed: not ours to remove; a file of ours, never the mail's fault
            return passing("ProcessEML: failed to save message after coalescing x-headers[0x%lX]", hr);
        }
        if (!SetPrivateMode(merged, 0600))
            return passing("ProcessEML: failed to set the rights of the joined message[0x%lX]",
                           HRESULT_FROM_WIN32(SetLastErrorFromErrno()));
        hr = parsed.message->SaveToStream(&mergedStream, FALSE);
        if (FAILED(hr))
            return failed("it cannot be saved with its x-receiver fields joined[0x%lX]", hr);
        input = &mergedStream;
    }
    parsed.Free();

    /*
     * Write the destination under the claimed digits (a half-written one of
     * an earlier attempt is replaced).
     */
    destination = NewTmpPath(IntakeFolder(), hex);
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
    if (!SetPrivateMode(destination, 0600))
        return passing("ProcessEML: failed to set the rights of the destination file[0x%lX]",
                       HRESULT_FROM_WIN32(SetLastErrorFromErrno()));
    LARGE_INTEGER zero{};
    hr = input->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return passing("ProcessEML: failed to rewind the input file to the beginning[0x%lX]", hr);
    if (isTnef) {
        hr = m_tnef->Convert(input, &target);
        if (FAILED(hr))
            return failed("its TNEF part cannot be converted[0x%lX]", hr);
    } else {
        STATSTG stat{};
        hr = input->Stat(&stat, STATFLAG_NONAME);
        if (FAILED(hr))
            return passing("ProcessEML: failed to determine source stream size[0x%lx]", hr);
        ULARGE_INTEGER written{};
        hr = input->CopyTo(&target, stat.cbSize, nullptr, &written);   // 64 KB at a time, each read asks for a stop
        if (SUCCEEDED(hr) && written.QuadPart != stat.cbSize.QuadPart)
            hr = STG_E_MEDIUMFULL;
        if (FAILED(hr))   // a copy of bytes read before: never the mail's fault
            return passing("ProcessEML: failed to copy source stream to destination[0x%lX]", hr);
    }
    target.CloseFile();
    mergedStream.CloseFile();
    source.CloseFile();   // read whole; it goes once the normalised file is published
    RemoveFile(merged);
    merged.clear();

    /*
     * Publish: flush the file, rename it with the folder flushed, and only
     * then let the claimed mail go. A disk that cannot flush is a passing
     * fault: the claimed mail stays.
     */
    std::string ready = IntakeFolder() + "/" + hex + ".tmp.rsa";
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
    ServiceLogInfo("ProcessEML: renaming the destination file to .rsa");
    if (!MoveFileExA(destination.c_str(), ready.c_str(), MOVEFILE_WRITE_THROUGH)) {
        hr = HresultFromLastError();
        if (Tells(hr))
            ServiceLogError("ProcessEML: failed to rename to .rsa[%ld]", static_cast<long>(GetLastError()));
        removeAttempt();
        if (GetFileAttributesA(ready.c_str()) != INVALID_FILE_ATTRIBUTES)
            RemoveFile(ready);   // renamed but its name not flushed: the claimed mail is the copy that counts
        return PassingFault("the normalised mail could not be renamed", hr);
    }
    if (!StillOurs(ready))
        return IntakeResult::Left;   // the claimed mail stays: the next pass normalises it again
    if (!DeleteFileA(emlPath.c_str()))
        ServiceLogError("ProcessEML: failed to delete source file after processing[%ld]",
                        static_cast<long>(GetLastError()));
    ForgetAnswered(emlPath);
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

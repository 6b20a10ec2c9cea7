// intake_claims.cpp - CDownloadThread::ClaimDrop and ClaimOwnMailFiles: the
// one rename that takes a mail from the shared sink-drop folder into the
// MTA's private intake folder (intake_folder.h).
//
// A ".eml" is claimed only when it is a regular file of one name that no
// one holds (OpenDropFile: anything else is set aside, left or waits, as
// before); it is renamed, never replacing, to "<32 hex>.tmp.eml" in the
// intake folder, where no other account may reach any name of it: a name
// found taken there means other digits. The drop writer may still hold the
// file open; it can no longer name it, and what it adds is never read
// (the intake reads no further than the length it judged).
//
// The POP3 pass writes its mail, and earlier versions normalised mail, into
// the sink-drop folder itself: such a file of the MTA's own user is claimed
// under its own name (other digits when that is taken) before it is
// converted; one that another account made is none of the MTA's, left in
// place and told of once. A mail with a commit record beside it is left for
// its record to finish there.
#include "gateway/download_thread.h"

#include "gateway/intake_folder.h"
#include "gateway/mail_commit.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "service/service_log.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// kClaimNameTries - other digits tried when a claim name is taken.
constexpr int kClaimNameTries = 16;

std::string NameOf(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

// RenameNoReplace - move `from` to the name `makeName` gives, never over an
// entry (another name when it is taken); the move honours the share modes
// (an open that denies deleting refuses it). It is not flushed here: the
// intake folder is flushed as the mail's normalised file is published there,
// before the claimed mail goes, and until then a crash leaves the mail under
// one of its two names.
// ERROR_SUCCESS, or the last error of the last try.
template <class MakeName>
DWORD RenameNoReplace(const std::string &from, const MakeName &makeName, std::string &to)
{
    for (int attempt = 0; attempt < kClaimNameTries; ++attempt) {
        to = makeName(attempt);
        if (MoveFileExA(from.c_str(), to.c_str(), 0))
            return ERROR_SUCCESS;
        DWORD err = GetLastError();
        if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
            return err;
    }
    return ERROR_ALREADY_EXISTS;
}

}  // namespace

CDownloadThread::IntakeResult CDownloadThread::ClaimDrop(const std::string &dropPath, std::string &claimed,
                                                         std::string &hex)
{
    bool setAside = false;
    HANDLE file = OpenDropFile(dropPath, FILE_SHARE_READ | FILE_SHARE_DELETE, setAside);
    if (file == INVALID_HANDLE_VALUE) {
        if (setAside)
            return IntakeResult::Left;
        HRESULT opened = HresultFromLastError();
        if (Tells(opened))
            ServiceLogError("ProcessEML: failed to open stream over file[0x%X]", static_cast<unsigned>(opened));
        if (!IsMailFault(opened))
            return PassingFault("the mail could not be opened", opened);
        return IntakeResult::Left;
    }
    // Held open across the rename (allowing it): no writer of the drop may
    // open it for writing meanwhile (its share modes).
    DWORD error = RenameNoReplace(
        dropPath,
        [&](int) {
            hex = NewHexDigits();
            return IntakeFolder() + "/" + hex + ".tmp.eml";
        },
        claimed);
    CloseHandle(file);
    if (error == ERROR_SUCCESS) {
        ServiceLogInfo("ProcessEML: [%s] is claimed as [%s]", dropPath.c_str(), claimed.c_str());
        return IntakeResult::Normalised;
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return IntakeResult::Left;   // taken away meanwhile
    HRESULT hr = HRESULT_FROM_WIN32(error);
    if (Tells(hr))
        ServiceLogError("ProcessEML: failed to claim the file[%s], err[%d]", dropPath.c_str(), static_cast<int>(error));
    return PassingFault("the mail could not be claimed", hr);
}

void CDownloadThread::ClaimOwnMailFiles()
{
    for (const std::string &path : ListFiles(SinkDropFolder(), "*.rs?", LeftInPlace())) {
        if (IsStopRequested())
            return;
        struct stat st {};
        if (velt::platform::EntryStat(mailcommit::RecordPath(path), &st) == 0)
            continue;   // an earlier version's commit: finished where it is (FinishCommits)
        bool setAside = false;
        HANDLE file = OpenDropFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, setAside);
        if (file == INVALID_HANDLE_VALUE) {
            HRESULT hr = HresultFromLastError();
            if (!setAside && IsEntryHeld(hr))
                m_convertWaits.Waits(path, "the mail could not be opened", hr);
            continue;
        }
        CloseHandle(file);
        if (velt::platform::EntryStat(path, &st) != 0)
            continue;
        if (st.st_uid != ::geteuid()) {
            ServiceLogError("DloadThread: [%s] is no mail file of this MTA (another account made it): left in place "
                            "and not read",
                            path.c_str());
            m_leftMails.Remember(path);
            continue;
        }
        // Earlier versions' normalised mail: its claimed source goes first,
        // or a later intake would take the mail again.
        std::string name = NameOf(path);
        bool pop = name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".rsp") == 0;
        if (!pop && name.size() == 40) {
            std::string source = path.substr(0, path.size() - 3) + "eml";
            if (velt::platform::EntryIsOwn(source, S_IFREG) && !DeleteFileA(source.c_str()))
                continue;
        }
        std::string claimed;
        DWORD error = RenameNoReplace(
            path,
            [&](int attempt) {
                if (attempt == 0)
                    return IntakeFolder() + "/" + name;
                return IntakeFolder() + "/" + (pop ? "rsp" + NewHexDigits() + ".rsp" : NewHexDigits() + ".tmp.rsa");
            },
            claimed);
        if (error == ERROR_SUCCESS) {
            m_convertWaits.Taken(path);
        } else if (IsEntryHeld(HRESULT_FROM_WIN32(error))) {
            m_convertWaits.Waits(path, "the mail could not be claimed", HRESULT_FROM_WIN32(error));
        } else if (error != ERROR_FILE_NOT_FOUND) {
            ServiceLogError("DloadThread: failed to claim the mail file[%s], err[%d]", path.c_str(),
                            static_cast<int>(error));
        }
    }
}

// contact_finder.h - the public-folder contact finder: shared contact folders
// as folders of vCard files under the machine root.
//
// A public-folder path ("Public Folders\All Public Folders\Sales", either
// separator) names the folder <machine root>/publicfolders/<its components>;
// empty components are skipped, "." or ".." make the path invalid, and a
// path of separators alone ("\") names the root, where the folder tree of
// the configuration starts. Every file
// "*.vcf" in the folder holds one or more vCards (versions 2.1, 3.0 and 4.0,
// UTF-8); files larger than kMaxVcardFile are skipped. A contact is found by
// one of its e-mail addresses, compared ignoring case; files are searched in
// name order, so the first match is always the same one.
//
// Results: 0 or more success, negative failure. The handle is the caller's
// until FindContactTerm. No exceptions; any thread, one handle per thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace contactfinder {

inline constexpr size_t kMaxVcardFile = 1u << 20;

// ContactRecord - what the finder knows of a contact (UTF-8 texts).
struct ContactRecord {
    std::string displayName;    // FN, else N as "given family"
    std::string company;        // ORG, first component
    std::string department;     // ORG, second component
    std::string title;          // TITLE
    std::string email;          // the address that matched
    std::string businessPhone;  // TEL of type work/voice
    std::string businessFax;    // TEL of types fax and work
    std::string homeFax;        // TEL of types fax and home
    std::string otherFax;       // TEL of type fax alone
};

struct FinderHandle;

// FolderPath - the folder a public-folder path names; "" when invalid.
std::string FolderPath(const std::string &publicFolder);

// FindContactIni - open a contact folder: 0 and a handle, or -1 when the
// path is invalid or names no folder. `second` and `isService` are kept
// for the callers' sake and not needed here.
int FindContactIni(const char *folder, const char *second, bool isService, FinderHandle **handle);
// FindContact - 1 and the contact whose e-mail is `address`, 0 none,
// -1 for a bad handle or address.
int FindContact(FinderHandle *handle, const char *address, ContactRecord *contact);
// GetFolderList - the sub-folder names of the open folder (sorted); 0 or -1.
int GetFolderList(FinderHandle *handle, std::vector<std::string> &folders);
// FindContactTerm - close the handle (null ignored).
void FindContactTerm(FinderHandle *handle);

// ParseVcards - the contacts of a vCard text, each with all its e-mails.
struct VcardContact {
    ContactRecord record;              // email left empty
    std::vector<std::string> emails;
};
std::vector<VcardContact> ParseVcards(const std::string &text);

}  // namespace contactfinder

// sms_state.cpp - the shared state of one SMS job (see sms_state.h).
#include "sms/sms_state.h"

#include "platform/files/held_entries.h"
#include "platform/files/shared_folders.h"

#include <sys/stat.h>
#include <unistd.h>

void CSmsState::Release()
{
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    delete this;
}

CSmsState::~CSmsState() { DropDetailsFile(); }

void CSmsState::HoldDetailsFile(const std::string &path, int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        detailsDev_ = st.st_dev;
        detailsIno_ = st.st_ino;
    }
    detailsFile = path;
    detailsFd_ = fd;
    // The report steps that append to it and include it know only its
    // name: the file layer opens this file for them, whatever entry holds
    // the name meanwhile.
    velt::platform::HoldEntry(path, fd);
}

bool CSmsState::DetailsFileIsOurs() const
{
    struct stat st {};
    return detailsFd_ >= 0 && velt::platform::EntryStat(detailsFile, &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_dev == detailsDev_ && st.st_ino == detailsIno_;
}

bool CSmsState::DropDetailsFile()
{
    if (detailsFd_ < 0)
        return true;
    // The name goes only while it still names our file; what someone else
    // put there is theirs.
    const bool ours = DetailsFileIsOurs();
    if (ours)
        velt::platform::EntryUnlink(detailsFile);
    velt::platform::LetGoOfEntry(detailsFile);
    ::close(detailsFd_);
    detailsFd_ = -1;
    return ours;
}

off_t CSmsState::DetailsSize() const
{
    struct stat st {};
    return detailsFd_ >= 0 && ::fstat(detailsFd_, &st) == 0 ? st.st_size : -1;
}

bool CSmsState::CutDetailsBack(off_t size)
{
    return detailsFd_ >= 0 && size >= 0 && ::ftruncate(detailsFd_, size) == 0;
}

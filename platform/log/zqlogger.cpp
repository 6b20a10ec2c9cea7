// zqlogger.cpp - CSV loggers over LogFile.
#include "platform/log/zqlogger.h"

#include "platform/unicode/utf8.h"
#include "platform/core/lasterror.h"
#include "platform/log/log_file.h"
#include "platform/log/loglib.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

namespace {

// lock_ guards only the file_ pointer. WriteLine copies the shared_ptr and appends outside the
// lock, so Close can drop file_ while a write is still running. The LogFile is freed when the last
// holder lets go.
class ZQLogger : public IZQLogger {
public:
    ZQLogger(std::string fileName, std::string header) : fileName_(std::move(fileName)), header_(std::move(header)) {}

    int Init() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        // After Close file_ is null, so a later Init builds a new LogFile. A limit of 0 selects
        // the default size.
        if (!file_)
            file_ = std::make_shared<velt::log::LogFile>(fileName_, header_, 0);
        if (!file_->Open()) {
            // errno is read right after the failed Open and turned into a Win32 code. file_ is
            // reset so that later writes report ERROR_INVALID_HANDLE.
            DWORD err = Win32ErrorFromErrno(errno);
            file_.reset();
            return static_cast<int>(err);
        }
        return 0;
    }

    int Close() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        file_.reset();
        return 0;
    }

    int WriteLine(const char16_t *line) override
    {
        std::shared_ptr<velt::log::LogFile> file;
        {
            std::lock_guard<std::mutex> hold(lock_);
            file = file_;
        }
        if (!file)
            return static_cast<int>(ERROR_INVALID_HANDLE);
        // A null line is written as an empty line.
        std::u16string text = line ? line : u"";
        // The text is cut to kMaxMessage code units before the control characters are replaced.
        text.resize(velt::charset::Utf16CutLength(text, velt::log::kMaxMessage));
        for (char16_t &c : text)
            if (c < 32)
                c = u' ';
        return file->Append(velt::charset::Utf16ToUtf8(text)) ? 0 : static_cast<int>(ERROR_CANTWRITE);
    }

private:
    std::mutex lock_;
    std::string fileName_;
    std::string header_;
    std::shared_ptr<velt::log::LogFile> file_;  // null while closed
};

}  // namespace

IZQLogger *CreateZQLogger(const char16_t *name, const char16_t *header)
{
    if (!name || !*name)
        return nullptr;
    // LogFileName adds ".csv" only when the name has no extension.
    std::string fileName = velt::log::LogFileName(velt::charset::Utf16ToUtf8(name), ".csv");
    return new ZQLogger(fileName, header ? velt::charset::Utf16ToUtf8(header) : std::string());
}

void DestroyZQLogger(IZQLogger *logger) { delete logger; }

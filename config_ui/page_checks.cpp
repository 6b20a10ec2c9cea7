// page_checks.cpp - host-name and port checks of the configuration pages.
#include "config_ui/page_checks.h"

#include "platform/ui/standard_controls.h"

#include <cctype>
#include <cstdio>

namespace {

// String resources of the two port questions, each formatted with the default port.
constexpr UINT kPortOutOfRange = 312;
constexpr UINT kPortNotDefault = 313;
constexpr int kHighestPort = 65535;

template <class T>
std::string Format(UINT id, T argument)
{
    std::string format = UiLoadString(id);
    // The first call only measures; the second writes into a string of that length, the +1
    // covering the terminator. A negative count from a failed format yields an empty string.
    int n = std::snprintf(nullptr, 0, format.c_str(), argument);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, format.c_str(), argument);
    return text;
}

}  // namespace

bool HasOneInnerAt(const std::string &text)
{
    size_t at = text.find('@');
    // Exactly one '@' that is neither first nor last: "a@b" passes, "@b", "a@" and "a@b@c" fail.
    return at != std::string::npos && at != 0 && at + 1 != text.size() && text.find('@', at + 1) == std::string::npos;
}

std::string FormatString(UINT id, const std::string &argument)
{
    return Format(id, argument.c_str());
}

std::string FormatString(UINT id, int argument)
{
    return Format(id, argument);
}

bool IsValidHostName(const std::string &text)
{
    bool letterOrDigit = false;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u))
            letterOrDigit = true;
        if (std::string("/\\?:\"<>|").find(c) != std::string::npos)
            return false;
    }
    return letterOrDigit;
}

bool CheckPort(CDialog *page, int portId, int &port, int defaultPort)
{
    CControl *edit = page->GetDlgItem(portId);
    // A refused check puts the focus on the port field, when the page has it, and reports false.
    auto refuse = [&] {
        if (edit)
            page->GotoDlgCtrl(edit);
        return false;
    };
    // With an out-of-range port the user may take the default; UpdateData(FALSE) shows it in the
    // field.
    if (port < 1 || port > kHighestPort) {
        if (page->MessageBox(FormatString(kPortOutOfRange, defaultPort), "", MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return refuse();
        port = defaultPort;
        page->UpdateData(FALSE);
    }
    auto *portEdit = dynamic_cast<CEdit *>(edit);
    // Only a typed port that differs from the default is questioned; after Yes the modified flag
    // is cleared so the same value is not asked about again. A control that is not a CEdit skips
    // this question.
    if (portEdit && portEdit->GetModify() && port != defaultPort) {
        if (page->MessageBox(FormatString(kPortNotDefault, defaultPort), "", MB_YESNO | MB_ICONQUESTION) != IDYES)
            return refuse();
        portEdit->SetModify(FALSE);
    }
    return true;
}

// sms_numbers.cpp - comparing and classifying phone numbers.
#include "sms/sms_numbers.h"

#include <algorithm>
#include <cctype>

namespace {

// With normalize, every leading '0' is dropped (a string of only zeros becomes empty); then only
// the digits are kept, last digit first, so both numbers line up from their ends.
std::string ReversedDigits(std::string number, bool normalize)
{
    if (normalize)
        number.erase(0, number.find_first_not_of('0') == std::string::npos ? number.size()
                                                                           : number.find_first_not_of('0'));
    std::string digits;
    for (auto it = number.rbegin(); it != number.rend(); ++it)
        if (std::isdigit(static_cast<unsigned char>(*it)))
            digits.push_back(*it);
    return digits;
}

}  // namespace

bool SmsNumbersMatch(const std::string &a, const std::string &b, bool normalize)
{
    const std::string ra = ReversedDigits(a, normalize);
    const std::string rb = ReversedDigits(b, normalize);
    // Only the n trailing digits of the shorter number are compared. For "+491712345678" and
    // "01712345678" with normalize, the second becomes "1712345678": n is 10 and both end in
    // "1712345678", so they match.
    const size_t n = std::min(ra.size(), rb.size());
    if (n < 6)
        return false;
    return ra.compare(0, n, rb, 0, n) == 0;
}

bool SmsIsInternationalNumber(const std::string &number, const std::string &countryCode)
{
    if (number.size() < 2 || countryCode.empty())
        return false;
    size_t prefix = 0;
    if (number[0] == '+')
        prefix = 1;
    else if (number.compare(0, 2, "00") == 0)
        prefix = 2;
    else
        return false;
    // A number too short to hold its prefix and the whole code is not international.
    if (number.size() < prefix + countryCode.size())
        return false;
    // With code "49", "+4930..." is false and "0033..." is true.
    return number.compare(prefix, countryCode.size(), countryCode) != 0;
}

std::string SmsKeepNumberChars(const std::string &text)
{
    std::string out;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == '+')
            out.push_back(c);
    return out;
}

std::vector<std::string> SmsJobNumbers(const std::string &numbers)
{
    std::vector<std::string> list;
    if (numbers.empty())
        return list;
    // The <= bound makes a trailing ";" give a last empty entry, as ";;" gives an empty one
    // between.
    for (size_t start = 0; start <= numbers.size();) {
        size_t end = numbers.find(';', start);
        if (end == std::string::npos)
            end = numbers.size();
        list.push_back(numbers.substr(start, std::min<size_t>(end - start, 255)));
        start = end + 1;
    }
    return list;
}

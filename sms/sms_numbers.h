// sms_numbers.h - comparing and classifying phone numbers.
#pragma once

#include <string>
#include <vector>

// SmsNumbersMatch - true when two numbers are the same number: with
// `normalize`, leading "0"s are dropped first; then only the digits count,
// and the last n digits must be equal, n being the shorter digit count,
// which must be at least 6.
bool SmsNumbersMatch(const std::string &a, const std::string &b, bool normalize);

// SmsIsInternationalNumber - true when the number starts with "+" or "00"
// followed by something other than `countryCode`; a number with another
// start, a number too short to hold the prefix and the code, or an empty
// code is not international.
bool SmsIsInternationalNumber(const std::string &number, const std::string &countryCode);

// SmsKeepNumberChars - only the characters of "0123456789+", in order.
std::string SmsKeepNumberChars(const std::string &text);

// SmsJobNumbers - the numbers of a job's ";"-separated list, in order
// (their places are the indexes of the job's progress record), each cut to
// 255 characters; none for an empty list.
std::vector<std::string> SmsJobNumbers(const std::string &numbers);

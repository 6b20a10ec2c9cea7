// tnef_writer.h - a small TNEF writer for the tests: attributes with their
// checksums, MAPI property lists, and compressed RTF made of literals only.
// It writes what the reader is meant to read, so fixtures are made here
// instead of taken from elsewhere.
#pragma once

#include "gateway/tnef_reader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tneftest {

inline void Put16(std::string &out, uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

inline void Put32(std::string &out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

inline std::string Utf16Le(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        Put16(out, c);
    Put16(out, 0);
    return out;
}

// TnefWriter - signature and key, then attributes in the order added.
class TnefWriter {
public:
    TnefWriter()
    {
        Put32(out_, kTnefSignature);
        Put16(out_, 0x0001);
    }
    TnefWriter &Attribute(uint8_t level, uint32_t id, std::string_view data)
    {
        out_ += static_cast<char>(level);
        Put32(out_, id);
        Put32(out_, static_cast<uint32_t>(data.size()));
        out_ += data;
        uint16_t sum = 0;
        for (char c : data)
            sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
        Put16(out_, sum);
        return *this;
    }
    const std::string &Bytes() const { return out_; }

private:
    std::string out_;
};

// Props - a MAPI property list built one property at a time.
class Props {
public:
    Props &Variable(uint16_t type, uint16_t id, std::string_view value)
    {
        Head(type, id);
        Put32(body_, 1);
        Put32(body_, static_cast<uint32_t>(value.size()));
        body_ += value;
        body_.append((4 - value.size() % 4) % 4, '\0');
        return *this;
    }
    Props &Long(uint16_t id, uint32_t value)
    {
        Head(kMapiTypeLong, id);
        Put32(body_, value);
        return *this;
    }
    // Named - a named property (GUID and numeric name) of type long.
    Props &NamedLong(uint16_t id, uint32_t value)
    {
        Put16(body_, kMapiTypeLong);
        Put16(body_, id);
        body_.append(16, '\x11');
        Put32(body_, 0);
        Put32(body_, 0x8501);
        Put32(body_, value);
        ++count_;
        return *this;
    }
    std::string Bytes() const
    {
        std::string out;
        Put32(out, count_);
        return out + body_;
    }

private:
    void Head(uint16_t type, uint16_t id)
    {
        Put16(body_, type);
        Put16(body_, id);
        ++count_;
    }
    uint32_t count_ = 0;
    std::string body_;
};

// CompressRtfLiterals - the "LZFu" form of RTF text using literals only,
// ended by a reference to the ring's write position.
inline std::string CompressRtfLiterals(std::string_view rtf)
{
    std::string data;
    size_t write = 207;   // the preamble's length
    size_t i = 0;
    for (;;) {
        size_t control = data.size();
        data += '\0';
        int bit = 0;
        for (; bit < 8 && i < rtf.size(); ++bit, ++i) {
            data += rtf[i];
            write = (write + 1) % 4096;
        }
        if (bit < 8) {
            data[control] = static_cast<char>(1 << bit);
            data += static_cast<char>((write >> 4) & 0xFF);
            data += static_cast<char>((write & 0xF) << 4);
            break;
        }
    }
    std::string out;
    Put32(out, static_cast<uint32_t>(data.size() + 12));
    Put32(out, static_cast<uint32_t>(rtf.size()));
    Put32(out, 0x75465A4C);
    Put32(out, 0);
    return out + data;
}

}  // namespace tneftest

// uuid.cpp - random UUIDs and their text form.
#include "platform/rpc/uuid.h"

#include <cstdio>
#include <new>

// The UUID is built in a local and copied out only when CoCreateGuid succeeds, so *uuid is left
// untouched on failure.
RPC_STATUS UuidCreate(UUID *uuid)
{
    if (!uuid)
        return RPC_S_INVALID_ARG;
    UUID made{};
    if (CoCreateGuid(&made) != S_OK)
        return RPC_S_UUID_NO_ADDRESS;
    *uuid = made;
    return RPC_S_OK;
}

RPC_STATUS UuidToStringW(const UUID *uuid, RPC_WSTR *text)
{
    if (!uuid || !text)
        return RPC_S_INVALID_ARG;
    char narrow[40];
    // The format yields 36 characters plus a terminator, which fits the 40-byte buffer. %x gives
    // lower-case hex digits.
    std::snprintf(narrow, sizeof narrow, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->Data1,
                  uuid->Data2, uuid->Data3, uuid->Data4[0], uuid->Data4[1], uuid->Data4[2], uuid->Data4[3],
                  uuid->Data4[4], uuid->Data4[5], uuid->Data4[6], uuid->Data4[7]);
    auto *wide = new (std::nothrow) char16_t[37];
    if (!wide)
        return RPC_S_OUT_OF_MEMORY;
    // Copies all 37 characters, terminator included. Every character is ASCII, so widening byte by
    // byte is exact.
    for (int i = 0; i < 37; ++i)
        wide[i] = static_cast<char16_t>(narrow[i]);
    *text = wide;
    return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR *text)
{
    if (!text)
        return RPC_S_INVALID_ARG;
    // The array form of delete matches the new[] in UuidToStringW.
    delete[] *text;
    *text = nullptr;
    return RPC_S_OK;
}

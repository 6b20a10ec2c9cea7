// uuid.h - UUIDs for names that must be unique: UuidCreate and the
// standard text form.
//
// UuidCreate makes a random (version 4) UUID; RPC_S_UUID_NO_ADDRESS when the
// system's random source fails (nothing is written then). UuidToStringW
// gives the lower-case form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (36
// characters) in a string allocated for the caller, freed with
// RpcStringFreeW; RPC_S_OUT_OF_MEMORY or RPC_S_INVALID_ARG otherwise.
#pragma once

#include "platform/com/guid.h"

using UUID = GUID;
using RPC_STATUS = LONG;
using RPC_WSTR = char16_t *;

enum : LONG {
    RPC_S_OK = 0,
    RPC_S_INVALID_ARG = 87,
    RPC_S_OUT_OF_MEMORY = 14,
    RPC_S_UUID_NO_ADDRESS = 1739,
};

RPC_STATUS UuidCreate(UUID *uuid);
RPC_STATUS UuidToStringW(const UUID *uuid, RPC_WSTR *text);
RPC_STATUS RpcStringFreeW(RPC_WSTR *text);

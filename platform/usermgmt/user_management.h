// user_management.h - the user-management library: the server's users and
// their properties, as the SMS gateway looks them up.
//
// The users live in the server database's table "users", one row per
// user, with the columns (all text, each optional): "userid" (the user's
// identifier, used in routes, router lists and reports), "email" (where the
// SMS thread mails a user's reports, when set),
// "display", "name", "surname", "company", "department", "mobile", and
// "kinds" (a number: the user's kind bits, 1 when missing). A row without
// "userid" is no user.
//
// The library is a COM class (CLSID_ZQUserManagement) registered in the
// process's class table by RegisterUserManagement; CoCreateInstance makes
// one object, which reads the table afresh for every call.
//
// Lookups give S_OK with a user, S_FALSE with null when nobody matches, and
// a failure of the database as its HRESULT (callers treat it as a COM
// error). Identifiers and e-mail addresses compare without regard to ASCII
// case. Every operation may be called from any thread.
#pragma once

#include "platform/com/unknown.h"

#include <string>
#include <vector>

// Lookup kinds of FindUserByKind.
enum : LONG {
    kUserByDisplayName = 1,
    kUserByMobile = 2,
    kUserByIdOrEmail = 3,
};

// IZQUser - one user.
struct IZQUser : IUnknown {
    static constexpr IID iid{0x5B8E3E41, 0x7C0D, 0x4C4A, {0x9E, 0x61, 0x2D, 0x53, 0x0A, 0x7E, 0x44, 0x19}};
    // GetIdentifier - the user's identifier ("userid").
    virtual HRESULT GetIdentifier(std::u16string *id) = 0;
    // GetProperty - a property by column name (without regard to case);
    // S_FALSE and "" when the user has none.
    virtual HRESULT GetProperty(const char16_t *name, std::u16string *value) = 0;

protected:
    ~IZQUser() = default;
};

struct IZQUserManagement : IUnknown {
    static constexpr IID iid{0x8F3ADFF9, 0x5536, 0x486E, {0xB6, 0x3D, 0xB2, 0x77, 0x19, 0x81, 0x99, 0xA2}};
    // FindUser - the user whose identifier is `id`.
    virtual HRESULT FindUser(const char16_t *id, IZQUser **user) = 0;
    // FindUserByKind - the first user that `text` names in the given way
    // (display name, mobile number, identifier or e-mail address);
    // E_INVALIDARG for another kind.
    virtual HRESULT FindUserByKind(LONG kind, const char16_t *text, IZQUser **user) = 0;
    // ListUsers - the identifiers of the users whose kind bits meet
    // `selector`, in table order.
    virtual HRESULT ListUsers(LONG selector, std::vector<std::u16string> *ids) = 0;

protected:
    ~IZQUserManagement() = default;
};

inline constexpr CLSID CLSID_ZQUserManagement{
    0x9461A9C5, 0x5FCC, 0x481B, {0xAE, 0xB3, 0x1D, 0xFC, 0xA4, 0x5D, 0xAD, 0x41}};

// RegisterUserManagement - register the class; calling it again does no harm.
void RegisterUserManagement();

// com_test.cpp - GUIDs, BSTRs, VARIANT conversion, ComPtr, ComObject and the
// class table.
#include "platform/com/bstr.h"
#include "platform/com/classtable.h"
#include "platform/com/comerror.h"
#include "platform/com/guid.h"
#include "platform/com/object.h"
#include "platform/com/stream.h"
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr CLSID kDbClass{0xF9B4D2AD, 0xB97F, 0x4583, {0xA3, 0x69, 0x4F, 0x0D, 0xF3, 0x16, 0xEF, 0xC3}};

TEST(Guid, StringFormRoundTrips)
{
    // The output is upper case and braced, whatever case the constant's source used.
    EXPECT_EQ(velt::com::GuidToString(kDbClass), "{F9B4D2AD-B97F-4583-A369-4F0DF316EFC3}");
    GUID g{};
    // The parser accepts lower-case digits.
    ASSERT_TRUE(velt::com::GuidFromString("{f9b4d2ad-b97f-4583-a369-4f0df316efc3}", &g));
    EXPECT_EQ(g, kDbClass);
    // The braces may be left out.
    ASSERT_TRUE(velt::com::GuidFromString("F9B4D2AD-B97F-4583-A369-4F0DF316EFC3", &g));
    EXPECT_EQ(g, kDbClass);
}

TEST(Guid, MalformedTextIsRefused)
{
    // The inputs are: empty, braces only, one digit short, '+' instead of a dash, a non-hex digit,
    // and a missing closing brace (37 characters).
    for (const char *bad : {"", "{}", "{F9B4D2AD-B97F-4583-A369-4F0DF316EFC}", "{F9B4D2AD+B97F-4583-A369-4F0DF316EFC3}",
                            "{G9B4D2AD-B97F-4583-A369-4F0DF316EFC3}", "{F9B4D2AD-B97F-4583-A369-4F0DF316EFC3"}) {
        GUID g = GUID_NULL;
        EXPECT_FALSE(velt::com::GuidFromString(bad, &g)) << bad;
        // g is still GUID_NULL, showing that a refused parse writes nothing.
        EXPECT_EQ(g, GUID_NULL);
    }
}

TEST(Guid, CreatedGuidsDifferAndAreVersion4)
{
    // std::set relies on the operator< defined in guid.cpp.
    std::set<GUID> seen;
    for (int i = 0; i < 100; ++i) {
        GUID g;
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        // The version nibble is the top four bits of Data3.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_TRUE(seen.insert(g).second);
    }
}

TEST(Bstr, LengthsAndEmbeddedZeros)
{
    // An explicit length keeps the embedded zero, giving 3 characters and 6 bytes, followed by a
    // terminating zero at s[3].
    BSTR s = SysAllocStringLen(u"a\0b", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], 0);  // terminated
    SysFreeString(s);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    // An odd byte count of 3 gives a character length of 3 / 2 = 1.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    SysFreeString(odd);

    ComBstr owner(u"hello");
    ComBstr copy = owner;
    // Copying allocates a new BSTR instead of sharing the pointer.
    EXPECT_NE(copy.Get(), owner.Get());
    EXPECT_EQ(copy.Str(), u"hello");
}

struct Conversion {
    ComVariant in;
    VARTYPE to;
    HRESULT hr;
    ComVariant out;
};

TEST(Variant, ChangeType)
{
    // Each row names a conversion and its expected result. 2.5 and 3.5 show half-to-even rounding.
    // 4294967296 is 2^32, which LONG cannot hold. true becomes "-1". An empty VARIANT becomes 0 or
    // "".
    const Conversion cases[] = {
        {ComVariant(u" 42 "), VT_I4, S_OK, ComVariant(42)},
        {ComVariant(u"-7"), VT_I4, S_OK, ComVariant(-7)},
        {ComVariant(u"2.5"), VT_I4, S_OK, ComVariant(2)},      // half to even
        {ComVariant(u"3.5"), VT_I4, S_OK, ComVariant(4)},
        {ComVariant(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {ComVariant(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {ComVariant(u"4294967296"), VT_I4, DISP_E_OVERFLOW, {}},
        {ComVariant(LONGLONG{1} << 40), VT_I4, DISP_E_OVERFLOW, {}},
        {ComVariant(LONG{-1}), VT_BSTR, S_OK, ComVariant(u"-1")},
        {ComVariant(true), VT_BSTR, S_OK, ComVariant(u"-1")},
        {ComVariant(1.5), VT_BSTR, S_OK, ComVariant(u"1.5")},
        {ComVariant(u"TRUE"), VT_BOOL, S_OK, ComVariant(true)},
        {ComVariant(u"0"), VT_BOOL, S_OK, ComVariant(false)},
        {ComVariant(LONG{5}), VT_BOOL, S_OK, ComVariant(true)},
        {ComVariant(), VT_I4, S_OK, ComVariant(0)},
        {ComVariant(), VT_BSTR, S_OK, ComVariant(u"")},
    };
    // Results are compared by type and by their string form. On failure there is nothing to
    // compare.
    for (const Conversion &c : cases) {
        VARIANT out;
        // VariantInit before the call and VariantClear after keep out valid whatever the outcome.
        VariantInit(&out);
        HRESULT hr = VariantChangeType(&out, &c.in, 0, c.to);
        EXPECT_EQ(hr, c.hr) << "to " << c.to;
        if (SUCCEEDED(hr)) {
            ComVariant got(out);
            EXPECT_EQ(got.vt, c.out.vt);
            EXPECT_EQ(got.AsString(), c.out.AsString());
        }
        VariantClear(&out);
    }
}

TEST(Variant, NullAndFailedConversionLeaveTarget)
{
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    ComVariant target(LONG{9});
    // A failed conversion from VT_NULL leaves the target holding 9.
    EXPECT_EQ(VariantChangeType(&target, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(target.AsLong(), 9);
    // In place: dest == src.
    ComVariant inplace(u"123");
    // With dest and src the same object, the string is replaced by its number.
    ASSERT_EQ(VariantChangeType(&inplace, &inplace, 0, VT_I4), S_OK);
    EXPECT_EQ(inplace.vt, VT_I4);
    EXPECT_EQ(inplace.lVal, 123);
}

TEST(Variant, AccessorsRaiseComError)
{
    // AsLong reports a failed conversion by throwing ComError carrying the standard text.
    ComVariant text(u"not a number");
    try {
        (void)text.AsLong();
        FAIL() << "no exception";
    } catch (const ComError &e) {
        EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(e.DescriptionA(), "Type mismatch");
    }
    EXPECT_EQ(ComVariant(u"17").AsLong(), 17);
    EXPECT_EQ(ComVariant(LONG{17}).AsString(), u"17");
}

// A small object to count references through ComPtr and the class table.
class Counted : public ComObject<IStream> {
public:
    // Each live instance adds 1 to *alive, so the tests can see when the last Release deletes the
    // object.
    explicit Counted(int *alive) : alive_(alive) { ++*alive_; }
    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        // IStream derives from ISequentialStream, which ComObject does not list, so that
        // identifier is mapped onto IStream.
        return ComObject::QueryInterface(riid == ISequentialStream::iid ? IStream::iid : riid, out);
    }
    HRESULT Read(void *, ULONG, ULONG *) override { return E_NOTIMPL; }
    HRESULT Write(const void *, ULONG, ULONG *) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER *) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG *, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream **) override { return E_NOTIMPL; }

private:
    // A private destructor means only Release (through ComObject's virtual destructor) can delete
    // an instance.
    virtual ~Counted() { --*alive_; }
    int *alive_;
};

struct IOther : IUnknown {
    static constexpr IID iid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
};

struct ISecond : IUnknown {
    static constexpr IID iid{2, 3, 4, {5, 6, 7, 8, 9, 10, 11, 12}};
};

// An object with two interfaces, each its own base.
class TwoInterfaces final : public ComObject<IOther, ISecond> {
public:
    explicit TwoInterfaces(int *alive) : alive_(alive) { ++*alive_; }

private:
    ~TwoInterfaces() override { --*alive_; }
    int *alive_;
};

TEST(ComObject, AnswersIUnknownAndEachListedInterfaceOnly)
{
    int alive = 0;
    auto *obj = new TwoInterfaces(&alive);
    IOther *first = obj;
    ISecond *second = obj;
    // The two bases sit at different addresses, so each identifier must return its own view.
    ASSERT_NE(static_cast<void *>(first), static_cast<void *>(second));

    // Each identifier gives its own view of the object and a new reference.
    struct Case {
        IID iid;
        HRESULT result;
        void *view;
    } cases[] = {
        {IUnknown::iid, S_OK, first},
        {IOther::iid, S_OK, first},
        {ISecond::iid, S_OK, second},
        {IStream::iid, E_NOINTERFACE, nullptr},
    };
    // The count starts at 1, the creation reference, and each successful query adds one.
    ULONG refs = 1;
    for (const Case &c : cases) {
        // A non-null start value shows that *out is written, to null, even when the query fails.
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(first->QueryInterface(c.iid, &out), c.result);
        EXPECT_EQ(out, c.view);
        if (c.result == S_OK)
            ++refs;
    }
    // A null out is refused before anything else happens.
    EXPECT_EQ(second->QueryInterface(IOther::iid, nullptr), E_POINTER);

    // The count is shared by both views; the last Release deletes the object.
    EXPECT_EQ(second->AddRef(), refs + 1);
    // Released through the other view to prove the count is shared. Each Release returns the new
    // count.
    for (ULONG left = refs + 1; left > 1; --left)
        EXPECT_EQ(second->Release(), left - 1);
    EXPECT_EQ(alive, 1);
    // The final Release returns 0 and deletes the object, which the destructor records in alive.
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(alive, 0);
}

TEST(ClassTable, CreatesRegisteredClassesOnly)
{
    int alive = 0;
    // The factory follows the same create, query, release pattern as CoGetClassObject: the
    // caller's reference is the only one left, and a failed query deletes the object.
    velt::com::RegisterClass(kDbClass, [&alive](REFIID riid, void **out) {
        Counted *obj = new Counted(&alive);
        HRESULT hr = obj->QueryInterface(riid, out);
        obj->Release();
        return hr;
    });
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        ComPtr<IUnknown> unk;
        ASSERT_EQ(CoCreateInstance(kDbClass, nullptr, CLSCTX_ALL, IID_IUnknown, unk.ReceiveVoid()), S_OK);
        EXPECT_EQ(OleRun(unk.Get()), S_OK);
        ComPtr<IStream> stream;
        ASSERT_EQ(unk.As(&stream), S_OK);
        // The copy adds a reference to the same object, so alive stays 1.
        ComPtr<IStream> copy = stream;
        EXPECT_EQ(alive, 1);
        // These values equal IOther's identifier, which no class was registered under.
        GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        ComPtr<IOther> none;
        EXPECT_EQ(unk.As(&none), E_NOINTERFACE);
        EXPECT_FALSE(none);
        void *p = reinterpret_cast<void *>(1);
        // p starts non-null to show that an unregistered class still clears *out.
        EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(p, nullptr);
    }
    // Leaving the scope releases every pointer above, so the object is gone.
    EXPECT_EQ(alive, 0);
    velt::com::UnregisterClass(kDbClass);
    void *p = nullptr;
    // After UnregisterClass the class can no longer be created.
    EXPECT_EQ(CoCreateInstance(kDbClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

TEST(ComErrorText, DescriptionFallsBackToTheStandardText)
{
    EXPECT_EQ(ComError(E_FAIL).DescriptionA(), "Unspecified error");
    // A code with no text of its own gets the hex form.
    EXPECT_EQ(ComError(static_cast<HRESULT>(0x80041234)).DescriptionA(), "Unknown error 0x80041234");
    ComError given(E_FAIL, u"Zugriff verweigert \u00e4");
    // The given description is converted to UTF-8, so ä becomes two bytes.
    EXPECT_EQ(given.DescriptionA(), "Zugriff verweigert \xc3\xa4");
    EXPECT_EQ(given.Error(), E_FAIL);
}

}  // namespace

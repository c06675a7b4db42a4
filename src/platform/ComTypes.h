#pragma once

// The few COM types the browser control layer and its users need, declared here because this
// platform has no COM. Values and layouts follow the interface definitions; nothing else of COM
// (marshalling, apartments, class factories) exists here.

#include <QUuid>

#include <cstdint>
#include <cstring>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = int;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

struct GUID
{
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    // Lets a GUID constant go wherever the toolkit expects a QUuid (QAxBase::queryInterface).
    operator QUuid() const
    {
        return QUuid(Data1, Data2, Data3, Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5],
            Data4[6], Data4[7]);
    }
};
using IID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;

// Identifiers are equal when all 16 bytes are.
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool IsEqualIID(REFIID a, REFIID b)
{
    return IsEqualGUID(a, b);
}
inline bool operator==(REFGUID a, REFGUID b)
{
    return IsEqualGUID(a, b);
}
inline bool operator!=(REFGUID a, REFGUID b)
{
    return !IsEqualGUID(a, b);
}

// The QUuid form of a GUID, for comparing what QAxBase::queryInterface receives.
inline GUID guidFromUuid(const QUuid& uuid)
{
    return GUID { uuid.data1, uuid.data2, uuid.data3,
        { uuid.data4[0], uuid.data4[1], uuid.data4[2], uuid.data4[3], uuid.data4[4], uuid.data4[5],
            uuid.data4[6], uuid.data4[7] } };
}

struct POINT
{
    std::int32_t x;
    std::int32_t y;
};

struct RECT
{
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};
using LPCRECT = const RECT*;

struct MSG;
using LPMSG = MSG*;

// Interfaces have no virtual destructor, as in COM: an object is freed through Release, never
// through delete on an interface pointer. Implementations should be final classes.
struct IUnknown
{
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// Only passed around as an opaque object pointer here; no automation calls are made through it.
struct IDispatch : IUnknown
{
protected:
    ~IDispatch() = default;
};

// Interfaces that appear only as arguments of the document UI handler; never called here.
struct IOleInPlaceActiveObject;
struct IOleCommandTarget;
struct IOleInPlaceFrame;
struct IOleInPlaceUIWindow;
struct IDropTarget;
struct IDataObject;

inline constexpr IID IID_IUnknown
    = { 0x00000000, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
inline constexpr IID IID_IDispatch
    = { 0x00020400, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };

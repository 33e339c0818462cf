#pragma once
// The few COM and DXGI declarations the library uses: a device's DXGI device, its adapter and
// the factory above it, to tell the factory which window events to leave alone.
#include "win/Windows.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2, Data3;
    std::uint8_t Data4[8];
    bool operator==(const GUID&) const = default;
};
using IID = GUID;
using REFIID = const IID&;

// Identifiers of this stand-in's interfaces.
inline constexpr IID IID_IUnknown{0x6E620000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr IID IID_IDXGIObject{0x6E620001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr IID IID_IDXGIDevice{0x6E620002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr IID IID_IDXGIAdapter{0x6E620003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr IID IID_IDXGIFactory{0x6E620004, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);

constexpr UINT DXGI_MWA_NO_WINDOW_CHANGES = 1;
constexpr UINT DXGI_MWA_NO_ALT_ENTER = 2;
constexpr UINT DXGI_MWA_NO_PRINT_SCREEN = 4;

// Reference counts are real: the last Release deletes the object.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID id, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IDXGIObject : IUnknown {
    // The object this one belongs to (device: its adapter; adapter: its factory), with a reference.
    virtual HRESULT GetParent(REFIID id, void** parent) = 0;

protected:
    ~IDXGIObject() = default;
};

struct IDXGIAdapter : IDXGIObject {
protected:
    ~IDXGIAdapter() = default;
};

struct IDXGIDevice : IDXGIObject {
    virtual HRESULT GetAdapter(IDXGIAdapter** adapter) = 0;

protected:
    ~IDXGIDevice() = default;
};

struct IDXGIFactory : IDXGIObject {
    // Recorded (Win::Testing::WindowAssociations); a stale non-null window is an invalid call.
    virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;

protected:
    ~IDXGIFactory() = default;
};

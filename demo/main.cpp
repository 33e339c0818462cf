// nimbal-demo: a small host that loads the library through the loader, starts the
// graphics system, reports what started and shuts it down again.
#include "DMfactory.h"

#include "host/GRxDevice.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxDriverSettings.h"
#include "win/Windows.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {
std::wstring ExecutableFolder()
{
    wchar_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    std::wstring folder(path, n);
    auto slash = folder.find_last_of(L"/\\");
    return slash == std::wstring::npos ? L"./" : folder.substr(0, slash + 1);
}

// The host's dialog texts use Windows line ends; the terminal wants plain ones.
std::string ForTerminal(const std::wstring& text)
{
    std::string out = Win::ToUtf8(text);
    std::erase(out, '\r');
    return out;
}
} // namespace

// Copies the window's client pixels into a 24-bit DIB through GDI, as a host would, and
// writes them as a BMP file.
bool SaveWindowAsBmp(HWND window, const std::string& path)
{
    RECT client{};
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return false;
    const int width = client.right, height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height; // bottom-up, as BMP files store rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const int stride = ((width * 24 + 31) / 32) * 4;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(stride * height);
    info.bmiHeader.biXPelsPerMeter = info.bmiHeader.biYPelsPerMeter = 2925;

    HDC windowDC = GetDC(window);
    HDC memoryDC = windowDC ? CreateCompatibleDC(windowDC) : nullptr;
    void* bits = nullptr;
    HBITMAP dib = memoryDC ? CreateDIBSection(memoryDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    HGDIOBJ old = dib ? SelectObject(memoryDC, dib) : nullptr;
    bool copied = old && BitBlt(memoryDC, 0, 0, width, height, windowDC, 0, 0, SRCCOPY);
    bool written = false;
    if (copied) {
        const std::uint32_t fileSize = 14 + 40 + info.bmiHeader.biSizeImage;
        std::uint8_t fileHeader[14] = {'B', 'M'};
        std::memcpy(fileHeader + 2, &fileSize, 4);
        const std::uint32_t offset = 14 + 40;
        std::memcpy(fileHeader + 10, &offset, 4);
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            written = std::fwrite(fileHeader, 1, sizeof fileHeader, file) == sizeof fileHeader &&
                      std::fwrite(&info.bmiHeader, 1, 40, file) == 40 &&
                      std::fwrite(bits, 1, info.bmiHeader.biSizeImage, file) == info.bmiHeader.biSizeImage;
            written = std::fclose(file) == 0 && written;
        }
    }
    if (old)
        SelectObject(memoryDC, old);
    if (dib)
        DeleteObject(dib);
    if (memoryDC)
        DeleteDC(memoryDC);
    if (windowDC)
        ReleaseDC(window, windowDC);
    return written;
}

int main(int argc, char** argv)
{
    // The host's own window, which the factory will choose for its device.
    HWND window = CreateWindowExW(0, L"NimbalDemo", L"Nimbal demo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                                  nullptr, nullptr, nullptr, nullptr);

    std::wstring libraryPath = ExecutableFolder() + L"libNimbalFactory.so";
    HMODULE library = LoadLibraryW(libraryPath.c_str());
    if (!library) {
        std::fprintf(stderr, "could not load %s (error %u)\n", Win::ToUtf8(libraryPath).c_str(), GetLastError());
        return 2;
    }
    auto initialize = reinterpret_cast<GRxDMFactory* (*)(std::uint32_t)>(GetProcAddress(library, "NimbalInitialize"));
    auto terminate = reinterpret_cast<void (*)()>(GetProcAddress(library, "NimbalTerminate"));
    if (!initialize || !terminate) {
        std::fprintf(stderr, "the library does not export NimbalInitialize and NimbalTerminate\n");
        FreeLibrary(library);
        return 2;
    }

    GRxDMFactory* factory = initialize(GRxDriverSettings::kDirect3D12);
    if (!factory) {
        std::fprintf(stderr, "the graphics system did not start; driver-creation log:\n");
        for (const std::wstring& line : GRxDriverSettings::GetDriverCreationInfo())
            std::fprintf(stderr, "  %s\n", Win::ToUtf8(line).c_str());
        terminate();
        FreeLibrary(library);
        return 1;
    }

    Nimbal::Devices::AVirtualDevice* device = factory->GetVirtualDevice();
    std::printf("NimbalFactory started\n");
    std::printf("  device class:      %s\n", device ? device->ClassName()->Utf8().c_str() : "(none)");
    std::printf("  adapter ordinal:   %u\n", device ? device->CreationParameters()->AdapterOrdinal() : 0u);
    std::printf("  driver type:       %u\n", factory->GetDriverType());
    std::printf("  window chosen:     %s\n", factory->GetWindow() == window ? "the demo's window" : "another window");
    std::printf("  effect manager:    %s\n", factory->IsInitialized() ? "initialised" : "not initialised");
    for (const std::wstring& line : GRxDriverSettings::GetDriverCreationInfo())
        std::printf("  driver log:        %s\n", Win::ToUtf8(line).c_str());

    // What the host's support dialog would show, through the object the host keeps.
    if (const GRxDriverSettings* settings = GRxDriverSettings::GetCachedGraphicsInfo()) {
        std::printf("\nRenderer:%s", ForTerminal(settings->GetRendererDescription()).c_str());
        std::printf("%s\n", ForTerminal(settings->GetSystemReport()).c_str());
    }

    // One frame: a display on the demo's window, a draw target cleared to a colour, presented.
    const std::string picture = argc > 1 ? argv[1] : Win::ToUtf8(ExecutableFolder()) + "nimbal-demo.bmp";
    {
        std::unique_ptr<GRxDisplay> display(factory->CreateDisplay());
        std::unique_ptr<GRxDrawTarget> target(factory->CreateDrawTarget());
        if (!display || !display->Attach(window) || !target || !target->Attach(display.get())) {
            std::fprintf(stderr, "could not attach a draw target to the window\n");
        } else {
            target->SetBackgroundColor({0.18f, 0.32f, 0.55f, 1.0f});
            target->BeginDraw();
            target->Clear(2 | 4);
            target->EndDraw();
            display->Present();
            if (SaveWindowAsBmp(window, picture))
                std::printf("\npicture written to %s\n", picture.c_str());
            else
                std::fprintf(stderr, "could not write %s\n", picture.c_str());
        }
    }

    delete factory;
    terminate();
    FreeLibrary(library);
    DestroyWindow(window);
    std::printf("NimbalFactory shut down\n");
    return 0;
}

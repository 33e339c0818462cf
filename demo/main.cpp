// nimbal-demo: a small host that loads the library through the loader, starts the
// graphics system, reports what started, draws a scene into its window, saves the picture
// and shuts everything down again.
#include "Factory/DMfactory.h"
#include "CacheRoundTrip.h"
#include "OffScreenPick.h"
#include "Picture.h"
#include "RayTracingMaterials.h"
#include "Scene.h"
#include "SecondFrame.h"

#include "host/GRxDevice.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxDriverSettings.h"
#include "host/Testing.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

void PrintSection(const char* title, const std::vector<std::string>& lines)
{
    std::fprintf(stderr, "%s:%s\n", title, lines.empty() ? " (none)" : "");
    for (const std::string& line : lines)
        std::fprintf(stderr, "  %s\n", line.c_str());
}

// What the host and the graphics system collected, for a run that failed.
void PrintCollected()
{
    std::vector<std::string> creation;
    for (const std::wstring& line : GRxDriverSettings::GetDriverCreationInfo())
        creation.push_back(Win::ToUtf8(line));
    PrintSection("driver-creation log", creation);
    PrintSection("debug log", Host::Testing::DebugLines());
    PrintSection("fatal errors", Host::Testing::FatalErrors());
    PrintSection("graphics system warnings", Trace::Matching("nimbal.Warning "));
}
} // namespace

int main(int argc, char** argv)
{
    Trace::Record(true); // a failed start prints the graphics system's warnings
    // The host's own window, which the factory will choose for its device.
    HWND window = CreateWindowExW(0, L"NimbalDemo", L"Nimbal demo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, kSceneWidth,
                                  kSceneHeight, nullptr, nullptr, nullptr, nullptr);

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
        std::fprintf(stderr, "the graphics system did not start\n");
        PrintCollected();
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

    // One frame of the scene on the demo's window, saved as the host would save it.
    const std::string picture = argc > 1 ? argv[1] : Win::ToUtf8(ExecutableFolder()) + "nimbal-demo.bmp";
    std::string error;
    Picture pixels;
    bool saved = false;
    std::vector<DemoList> lists;
    if (!DrawDemoScene(factory, window, error, &lists)) {
        std::fprintf(stderr, "%s\n", error.c_str());
    } else if (!CaptureWindow(window, pixels)) {
        std::fprintf(stderr, "could not read the window's pixels\n");
    } else if (!WriteBmp(pixels, picture)) {
        std::fprintf(stderr, "could not write %s\n", picture.c_str());
    } else if (const std::string png = PngPathBeside(picture); !WritePng(pixels, png)) {
        std::fprintf(stderr, "could not write %s\n", png.c_str());
    } else {
        std::printf("\npicture written to %s and %s\n", picture.c_str(), png.c_str());
        saved = true;
    }
    if (!saved)
        PrintCollected();
    else
        PrintRayTracingMaterials(factory);
    if (saved && !DrawHighlightedFrame(factory, window, lists, picture.substr(0, picture.rfind('.')) + "-second.png"))
        std::fprintf(stderr, "could not draw the second frame\n");
    // The prism's list goes to a graphics cache beside the picture, for a new factory to draw.
    const std::string cache = picture.substr(0, picture.rfind('.')) + "-cache.json";
    bool cached = false;
    if (saved) {
        std::vector<int> prism;
        for (const DemoList& list : lists)
            if (std::string(list.name) == "lit prism")
                prism.push_back(list.id);
        std::vector<std::string> leftOut;
        cached = SaveDemoCache(factory, prism, cache, error, &leftOut);
        if (!cached)
            std::fprintf(stderr, "could not save the cache: %s\n", error.c_str());
        for (const std::string& line : leftOut)
            std::printf("not in the cache: %s\n", line.c_str());
    }
    for (const DemoList& list : lists) {
        const GRxDMFactory::RenderItemList* items = factory->GetCRIList(list.id);
        std::printf("display list %d (%s): %d draw calls recorded, consolidated to %zu items\n", list.id, list.name,
                    list.drawCalls, items ? items->size() : std::size_t{0});
        factory->DeleteList(list.id);
    }

    const std::size_t extension = picture.rfind('.');
    RenderOffScreenPicture(factory, window, picture.substr(0, extension) + "-offscreen.bmp");
    PickInIDBuffer(factory);

    delete factory;
    // A new factory draws the scene again with the prism read from the cache: the same picture.
    bool redrawn = !cached;
    if (cached) {
        factory = initialize(GRxDriverSettings::kDirect3D12);
        const int list = factory ? LoadDemoCache(factory, cache, error) : 0;
        Picture again;
        if (!list) {
            std::fprintf(stderr, "could not read the cache: %s\n", error.c_str());
        } else if (!DrawDemoScene(factory, window, error, nullptr, list) || !CaptureWindow(window, again)) {
            std::fprintf(stderr, "could not draw the scene from the cache: %s\n", error.c_str());
        } else {
            redrawn = again == pixels;
            std::printf("cache %s read into a new factory: the picture is %s\n", cache.c_str(),
                        redrawn ? "the same" : "different");
        }
        if (factory && list)
            factory->DeleteList(list);
        delete factory;
    }
    terminate();
    FreeLibrary(library);
    DestroyWindow(window);
    std::printf("NimbalFactory shut down\n");
    return saved && redrawn ? 0 : 1;
}

/*
 * Gives fuzz targets a scratch folder and one factory, display and draw target shared by the whole
 * process. Each is built on first request, the target asking for the display and the display for
 * the factory, and later calls reuse it. A failed start is remembered, not retried, and callers
 * get null. Exit handlers run in reverse order of registration, so the target goes first and the
 * factory last.
 */
#include "FuzzInput.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMdisplay.h"
#include "Factory/DMfactory.h"
#include "host/GRxCamera.h"

#include "host/Testing.h"
#include "testkit/Platform.h"
#include "win/Testing.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>

namespace Fuzz {

const std::filesystem::path& ScratchFolder()
{
    static const struct Folder {
        // The process id and a random number keep fuzzers running side by side apart.
        Folder()
            : path(std::filesystem::temp_directory_path() /
                   ("nimbal-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}())))
        {
            std::filesystem::create_directories(path);
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    } folder;
    return folder.path;
}

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

namespace {
GRxDMFactory* gFactory = nullptr;
// The host deletes its factory before it unloads the library; what the factory's pools hold
// lives in oneTBB's allocator, where the leak checker cannot see it.
void DeleteFactory()
{
    delete gFactory;
    gFactory = nullptr;
}
} // namespace

// The script runs on the first call alone, after the driver type is set and before initialization,
// so it can still alter the settings. A target that needs one must call this before StartedDisplay
// or StartedTarget, which start the factory without a script.
GRxDMFactory* StartedFactory(void (*script)())
{
    static const bool started = [script] {
        Platform::Testing::ResetAll();
        Host::Testing::Settings().hardwareDriverType = 8;
        if (script)
            script();
        gFactory = NimbalInitialize(8);
        std::atexit(DeleteFactory);
        return true;
    }();
    (void)started;
    return gFactory;
}

namespace {
std::unique_ptr<GRxDMDisplay> gDisplay;
std::unique_ptr<GRxDMDrawTarget> gTarget;
} // namespace

GRxDMDisplay* StartedDisplay()
{
    static const bool attached = [] {
        GRxDMFactory* factory = StartedFactory();
        if (!factory)
            return false;
        HWND window = Win::Testing::CreateTestWindow(L"Fuzz", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Win::Testing::SetClientSize(window, 64, 48);
        gDisplay.reset(static_cast<GRxDMDisplay*>(factory->CreateDisplay()));
        // Registered after the factory's deletion, so run before it.
        std::atexit([] { gDisplay.reset(); });
        // If attaching fails, the display lives on until exit but is not handed out.
        return gDisplay && gDisplay->Attach(window);
    }();
    return attached ? gDisplay.get() : nullptr;
}

GRxDMDrawTarget* StartedTarget()
{
    static const bool attached = [] {
        GRxDMDisplay* display = StartedDisplay();
        if (!display)
            return false;
        // The factory needs no test here: a display exists only if it started.
        gTarget.reset(static_cast<GRxDMDrawTarget*>(StartedFactory()->CreateDrawTarget()));
        std::atexit([] { gTarget.reset(); });
        return gTarget && gTarget->Attach(display);
    }();
    return attached ? gTarget.get() : nullptr;
}

GRxDirectCamera ParallelView()
{
    GRxDirectCamera camera;
    camera.SetProjectionType(0);
    // 16 by 12 units, the 4:3 shape of the 64 by 48 test window, or 4 pixels a unit.
    camera.SetFieldOfView(-8.0, 8.0, -6.0, 6.0);
    camera.SetNearFar(1.0, -1.0);
    camera.SetFocalDepth(1.0);
    return camera;
}

} // namespace Fuzz

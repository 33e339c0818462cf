#include "FuzzInput.h"

#include "Factory/DMfactory.h"

#include "host/Testing.h"
#include "testkit/Platform.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

namespace Fuzz {

const std::filesystem::path& ScratchFolder()
{
    static const struct Folder {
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

GRxDMFactory* StartedFactory()
{
    static const bool started = [] {
        Platform::Testing::ResetAll();
        Host::Testing::Settings().hardwareDriverType = 8;
        gFactory = NimbalInitialize(8);
        std::atexit(DeleteFactory);
        return true;
    }();
    (void)started;
    return gFactory;
}

} // namespace Fuzz

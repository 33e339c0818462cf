// The module entry point and the two exported functions that start and stop the system.
#include "Factory/DMfactory.h"
#include "Materials/DMMaterialLibrary.h"

#include "matlib/DQxCorvaneLibManager.h"
#include "nimbal/Graphics.h"
#include "nimbal/Skelta.h"
#include "win/Afx.h"

namespace {
AFX_EXTENSION_MODULE gExtensionModule;
} // namespace

namespace DMStartup {
// Defined beside the factory code; it passes on whether the per-process start has succeeded.
bool GraphicsStarted();
}

extern "C" NIMBAL_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Returning 0 on attach makes Windows refuse to load the module.
        if (!AfxInitExtensionModule(gExtensionModule, instance))
            return 0;
        new CDynLinkLibrary(gExtensionModule); // owned by the module list, ended with it
    } else if (reason == DLL_PROCESS_DETACH) {
        AfxTermExtensionModule(gExtensionModule);
    }
    return 1;
}

// The caller owns the returned factory and has to delete it; null means that initialisation failed
// and the factory is already gone.
extern "C" GRxDMFactory* NimbalInitialize(std::uint32_t driverType)
{
    auto* factory = new GRxDMFactory(driverType);
    if (factory->Initialize(nullptr))
        return factory;
    delete factory;
    return nullptr;
}

extern "C" void NimbalTerminate()
{
    // The toolkits belong to the process and not to one factory, so they are ended here, and only
    // if they were started.
    if (DMStartup::GraphicsStarted()) {
        Nimbal::Skelta::SkeltaToolkit::Shutdown();
        Nimbal::Graphics::GFXToolkit::Shutdown();
    }
    // When no material library was ever created, neither it nor the Corvane manager is touched.
    if (GRxDMMaterialLibrary::WasCreated()) {
        if (GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::InstancePtr(false))
            library->ReleaseAllAssets();
        if (DQxCorvaneLibManager* manager = DQxCorvaneLibManager::GetCorvaneLibManager(true))
            manager->Uninitialize();
    }
}

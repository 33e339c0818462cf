#include "matlib/DQxCorvaneLibManager.h"
#include "matlib/Testing.h"
#include "trace/Trace.h"

#include <memory>

namespace {
std::unique_ptr<DQxCorvaneLibManager> gManager;
int gUninitializeCount = 0;
} // namespace

DQxCorvaneLibManager* DQxCorvaneLibManager::GetCorvaneLibManager(bool create)
{
    if (!gManager && create)
        gManager = std::make_unique<DQxCorvaneLibManager>();
    return gManager.get();
}

bool DQxCorvaneLibManager::Initialize()
{
    Trace::Append("matlib.DQxCorvaneLibManager.Initialize");
    m_initialized = true;
    return true;
}

void DQxCorvaneLibManager::Uninitialize()
{
    Trace::Append("matlib.DQxCorvaneLibManager.Uninitialize");
    m_initialized = false;
    ++gUninitializeCount;
}

namespace MatLib::Testing {
void Reset()
{
    gManager.reset();
    gUninitializeCount = 0;
}
int UninitializeCount() { return gUninitializeCount; }
} // namespace MatLib::Testing

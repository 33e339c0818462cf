#include "nimbal/Skelta.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"

#include <atomic>

namespace Nimbal::SkeltaShaderInterface {

bool ShaderFactory::RegisterShader(const char* name, const char* source)
{
    if (!name || !source)
        return false;
    Trace::Appendf("skelta.RegisterShader %s", name);
    std::lock_guard lock(m_lock);
    m_sources[name] = source;
    return true;
}

bool ShaderFactory::HasShader(const std::string& name) const
{
    std::lock_guard lock(m_lock);
    return m_sources.count(name) != 0;
}

std::string ShaderFactory::Source(const std::string& name) const
{
    std::lock_guard lock(m_lock);
    auto it = m_sources.find(name);
    return it == m_sources.end() ? std::string() : it->second;
}

std::size_t ShaderFactory::Count() const
{
    std::lock_guard lock(m_lock);
    return m_sources.size();
}

void ShaderFactory::Clear()
{
    std::lock_guard lock(m_lock);
    m_sources.clear();
}

ShaderFactory* AShader::shaderFactory()
{
    static ShaderFactory factory;
    return &factory;
}

} // namespace Nimbal::SkeltaShaderInterface

namespace Nimbal::Skelta {
namespace {
std::atomic<bool> gInitialized{false};
std::atomic<int> gShutdowns{0};
SkeltaShaderInterface::ShaderOptions gOptions;
} // namespace

bool SkeltaToolkit::Initialize(const SkeltaShaderInterface::ShaderOptions& options)
{
    bool ok = !Testing::Settings().skeltaInitializeFails;
    Trace::Appendf("skelta.SkeltaToolkit.Initialize linearize=%d %s", options.linearizeInputColors, ok ? "ok" : "failed");
    if (ok) {
        gInitialized = true;
        gOptions = options;
    }
    return ok;
}

void SkeltaToolkit::Reset() { Trace::Append("skelta.SkeltaToolkit.Reset"); }

void SkeltaToolkit::Shutdown()
{
    Trace::Append("skelta.SkeltaToolkit.Shutdown");
    gInitialized = false;
    ++gShutdowns;
}

bool SkeltaToolkit::IsInitialized() { return gInitialized; }
SkeltaShaderInterface::ShaderOptions SkeltaToolkit::Options() { return gOptions; }

namespace Detail {
void ResetSkelta()
{
    gInitialized = false;
    gShutdowns = 0;
    gOptions = {};
    SkeltaShaderInterface::AShader::shaderFactory()->Clear();
}
} // namespace Detail
} // namespace Nimbal::Skelta

int Nimbal::Testing::SkeltaShutdownCount() { return Skelta::gShutdowns; }

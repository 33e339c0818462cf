#pragma once
// Stand-in for the Skelta ray-tracing toolkit and its shader interface.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Nimbal::SkeltaShaderInterface {

struct ShaderOptions {
    bool linearizeInputColors = false;
};

class ShaderFactory {
public:
    // Registers a shader's source under its name; a later registration replaces it.
    bool RegisterShader(const char* name, const char* source);
    bool HasShader(const std::string& name) const;
    std::string Source(const std::string& name) const;
    std::size_t Count() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_sources;
};

class AShader {
public:
    static ShaderFactory* shaderFactory();
};

// A texture handed to the ray tracer; empty until one is made. Releasing forgets it.
class TextureRef {
public:
    TextureRef() = default;
    explicit TextureRef(std::uint64_t id) : m_id(id) {}
    bool Empty() const { return m_id == 0; }
    std::uint64_t Id() const { return m_id; }
    void Release() { m_id = 0; }

private:
    std::uint64_t m_id = 0;
};

} // namespace Nimbal::SkeltaShaderInterface

namespace Nimbal::Skelta {

class SkeltaToolkit {
public:
    static bool Initialize(const SkeltaShaderInterface::ShaderOptions& options);
    static void Reset();
    static void Shutdown();
    static bool IsInitialized();
    static SkeltaShaderInterface::ShaderOptions Options();
};

} // namespace Nimbal::Skelta

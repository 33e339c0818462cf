/*
 * Keeps the process-wide graphics switches in atomics, and traces the toolkit, clipping and pool
 * calls that change them. The test settings decide whether starting or resetting the toolkit
 * succeeds. Traversal states also carry client objects looked up by name, and a camera works out
 * its target distance from its two matrices.
 */
#include "nimbal/Graphics.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"

#include <atomic>
#include <cmath>

namespace Nimbal::Graphics {
namespace {
std::atomic<bool> gInitialized{false};
std::atomic<bool> gPool{false};
std::atomic<int> gPoolSize{0};
std::atomic<int> gShutdowns{0};
std::atomic<bool> gPlaneClipping{false};
} // namespace

void FragmentCompiler::IncludePlaneClipping(bool on)
{
    Trace::Appendf("nimbal.FragmentCompiler.IncludePlaneClipping %d", on);
    gPlaneClipping = on;
}

bool FragmentCompiler::IncludePlaneClipping() { return gPlaneClipping; }

namespace {
std::atomic<bool> gWorldCache{true};
}
void WorldCache::Enable(bool on) { gWorldCache = on; }
bool WorldCache::IsEnabled() { return gWorldCache; }

bool GFXToolkit::Initialize()
{
    // A failure leaves the flag as it was, so a failed second call doesn't undo an earlier
    // success.
    bool ok = !Testing::Settings().gfxInitializeFails;
    Trace::Appendf("nimbal.GFXToolkit.Initialize %s", ok ? "ok" : "failed");
    if (ok)
        gInitialized = true;
    return ok;
}

bool GFXToolkit::Reset()
{
    bool ok = !Testing::Settings().gfxResetFails;
    Trace::Appendf("nimbal.GFXToolkit.Reset %s", ok ? "ok" : "failed");
    return ok;
}

void GFXToolkit::Shutdown()
{
    Trace::Append("nimbal.GFXToolkit.Shutdown");
    gInitialized = false;
    ++gShutdowns;
}

bool GFXToolkit::IsInitialized() { return gInitialized; }

void TraversalState::UseConcurrentTraversalStatePool(bool use, int size)
{
    Trace::Appendf("nimbal.TraversalState.UseConcurrentTraversalStatePool %d %d", use, size);
    gPool = use;
    gPoolSize = size;
}

bool TraversalState::ConcurrentTraversalStatePool() { return gPool; }

void TraversalState::ClientState(const Objects::UString* name, ClientTraversalState* state)
{
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        // Names match by pointer, not by text, so set and get must pass the same string object.
        if (it->first != name)
            continue;
        // A null state removes the entry. The erase invalidates the iterator, which is why the
        // method returns straight after.
        if (state)
            it->second = state;
        else
            m_clients.erase(it);
        return;
    }
    // Null for an unknown name adds nothing.
    if (state)
        m_clients.emplace_back(name, state);
}

ClientTraversalState* TraversalState::ClientState(const Objects::UString* name) const
{
    for (const auto& [held, state] : m_clients)
        if (held == name)
            return state.get();
    return nullptr;
}
int TraversalState::TraversalStatePoolSize() { return gPoolSize; }

namespace Detail {
void ResetStyleGraphs();
void ResetGraphics()
{
    ResetStyleGraphs();
    gInitialized = false;
    gPool = false;
    gPoolSize = 0;
    gShutdowns = 0;
    gPlaneClipping = false;
}
} // namespace Detail

RenderCamera::RenderCamera(const Devices::mat4<float>& view, const Devices::mat4<float>& projection)
    : m_perspective(projection.m[11] != 0.0f)
{
    const double depth = view.m[14];
    double fallback = 1.0;
    if (m_perspective && projection.m[10] != 0.0f) {
        // Holds for a projection whose depth terms give a positive quotient: m[10] = 2 and m[14] =
        // -1 give 0.5. A zero, negative or non-finite result keeps the fallback of 1.
        const double nearPlane = -static_cast<double>(projection.m[14]) / projection.m[10];
        if (nearPlane > 0.0 && std::isfinite(nearPlane))
            fallback = nearPlane;
    }
    // The view's own depth wins when positive and finite, so the distance is always above zero.
    m_targetDistance = depth > 0.0 && std::isfinite(depth) ? depth : fallback;
}

} // namespace Nimbal::Graphics

int Nimbal::Testing::GFXShutdownCount() { return Graphics::gShutdowns; }

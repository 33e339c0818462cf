/*
 * Finds or builds the effect instance for a point-cloud style and offers null-tolerant setters for
 * its parameters. The type and point size select a stock name and a technique; the stock name,
 * flags, plane count and thread id form the key under which an instance is cached. On a miss the
 * flags become macro values, the effect is acquired with them, and the new instance is stored
 * under its key. If that yields nothing, a shared simple-colour instance is used. LimitBoxPlanes
 * is independent of the cache and supplies the geometry of the limit box.
 */
#include "PointCloud/DMPointCloudEffects.h"

#include "PointCloud/DMPointAttributes.h"
#include "nimbal/PointClouds.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

namespace DMPointCloudEffects {
namespace {

using Nimbal::Objects::AutoPtr;

struct Names {
    std::array<const UString*, 16> stock{}, techniques{};
};

// Built once, on first use; C++ makes the initialization of a local static thread-safe, so several
// drawing threads may arrive here together. Entries 0 to 7 are the ordinary forms and 8 to 15 the
// NoGS forms.
const Names& Tables()
{
    static const Names names = [] {
        static constexpr const wchar_t* kTypes[8] = {L"SimpleColor", L"TrueColor", L"SingleColor", L"NormalRamp",
                                                     L"HeightRamp",  L"LODRamp",   L"IntensityRamp", L"ClassRamp"};
        static constexpr const wchar_t* kTechniques[8] = {
            L"RenderSimpleColor", L"RenderTrueColor", L"RenderSingleColor",   L"RenderNormalRamp",
            L"RenderHeightRamp",  L"RenderLODRamp",   L"RenderIntensityRamp", L"RenderClassificationRamp"};
        Names n;
        for (int i = 0; i < 16; ++i) {
            const int t = i % 8;
            const std::wstring noGS = i >= 8 ? L"NoGS" : L"";
            // For i = 12, t is 4 and the names are Stock_PointCloud_HeightRampNoGS and
            // RenderHeightRampNoGS. For i = 14 the stock name still ends in NoGS, which keeps its
            // key distinct, while the technique is plain RenderIntensityRamp.
            n.stock[i] = UString::Intern(std::wstring(L"Stock_PointCloud_") + kTypes[t] + noGS);
            // The intensity ramp has no form without geometry shader.
            n.techniques[i] = UString::Intern(std::wstring(kTechniques[t]) + (t == 6 ? L"" : noGS));
        }
        return n;
    }();
    return names;
}

// Point size 1 selects the second half of the tables: type 2 gives 10 at size 1 and 2 at any other
// size. A type outside 0 to 7 gives -1, which the callers turn into null.
int TableIndex(int type, int pointSize) { return type < 0 || type > 7 ? -1 : type + (pointSize == 1 ? 8 : 0); }

// Process-wide value texts of the macros.
const char* const kOn = "(1)";
const char* const kOff = "(0)";

} // namespace

const UString* StockName(int type, int pointSize)
{
    const int i = TableIndex(type, pointSize);
    return i < 0 ? nullptr : Tables().stock[static_cast<std::size_t>(i)];
}

const UString* GetPointCloudTechniqueName(int type, int pointSize)
{
    const int i = TableIndex(type, pointSize);
    return i < 0 ? nullptr : Tables().techniques[static_cast<std::size_t>(i)];
}

// Type 0 with flags 5, point size 3, 6 planes and thread id 42 gives
// Stock_PointCloud_SimpleColor5_6_42. The point size counts only as 1 or not 1, so sizes 2 and 3
// share an instance, whose size is set later as a parameter.
const UString* MakePointCloudEffectKey(int type, std::uint32_t flags, int pointSize, int limitPlaneCount,
                                       std::uint64_t threadId)
{
    const UString* stock = StockName(type, pointSize);
    if (!stock)
        return nullptr;
    return UString::Intern(stock->Text() + std::to_wstring(flags) + L"_" + std::to_wstring(limitPlaneCount) + L"_" +
                           std::to_wstring(threadId));
}

// Call with MacroLock held. Flags 5 have bits 0 and 2 set, so the first and third macros become
// (1) and the others (0), except the last, which takes the plane count. The text is kept in the
// container so that the pointer from c_str outlives this call.
void SetPointCloudMacroFlags(Nimbal::Devices::PointAttributes& container, std::uint32_t flags)
{
    container.LimitPlaneText() = std::to_string(container.LimitPlaneCount());
    auto& macros = container.Macros();
    for (std::size_t i = 0; i < macros.size(); ++i)
        macros[i].value = i + 1 == macros.size() ? container.LimitPlaneText().c_str()
                                                 : (flags >> i & 1u ? kOn : kOff);
}

std::uint64_t CurrentThreadId() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }

AutoPtr<EffectInstance> AcquirePointCloudEffectInstance(Nimbal::Devices::PointAttributes& container,
                                                        AVirtualDevice* device, int type, std::uint32_t flags,
                                                        int pointSize, const UString* effectName)
{
    if (!device)
        return {};
    Nimbal::Devices::EffectInstanceCache* cache = device->InstanceCache();
    AutoPtr<EffectInstance> instance;
    if (const UString* key = MakePointCloudEffectKey(type, flags, pointSize, container.LimitPlaneCount(), CurrentThreadId())) {
        // A hit returns before the lock, since the macros matter only when an effect has to be
        // acquired.
        if (EffectInstance* hit = cache->Acquire(key))
            return hit;
        // The lock covers the rewrite and the AcquireEffect call that reads the macros; another
        // thread could otherwise change the values in between.
        const std::lock_guard<std::mutex> lock(container.MacroLock());
        SetPointCloudMacroFlags(container, flags);
        const auto& macros = container.Macros();
        if (Nimbal::Devices::IRenderEffect* effect = Nimbal::Devices::AcquireEffect(
                device, effectName ? effectName : UString::Intern(L"PointCloudStylization"), macros.data(),
                static_cast<unsigned>(macros.size()), GetPointCloudTechniqueName(type, pointSize), nullptr)) {
            instance = effect->NewInstance();
            // Add receives just the instance, so the name must be set first for a later Acquire
            // with this key to find it.
            instance->Name(key);
            cache->Add(instance.get());
        }
    }
    if (!instance) {
        // Reached for a type out of range or when the effect could not be acquired. This bare name
        // cannot clash with the keys above, which append flags, plane count and thread id.
        const UString* fallback = UString::Intern(L"Stock_PointCloud_SimpleColor");
        instance = cache->Acquire(fallback);
        if (!instance)
            if (Nimbal::Devices::IRenderEffect* effect =
                    Nimbal::Devices::AcquireEffect(device, UString::Intern(L"RenderSimpleColor"))) {
                instance = effect->NewInstance();
                instance->Name(fallback);
                cache->Add(instance.get());
            }
    }
    return instance;
}

std::array<std::array<float, 4>, 6> LimitBoxPlanes(const double p[8][3])
{
    // Three corners per face; their order sets the direction of the normal. With corners 0 to 3 at
    // (0,0,0), (1,0,0), (1,1,0), (0,1,0) and 4 to 7 one unit above them, all six normals point
    // into the box: the first row gives the plane (1, 0, 0, 0), the second (-1, 0, 0, 1).
    static constexpr int kFaces[6][3] = {{0, 4, 7}, {1, 2, 6}, {0, 1, 5}, {3, 7, 6}, {0, 3, 2}, {5, 6, 7}};
    std::array<std::array<float, 4>, 6> planes{};
    for (int f = 0; f < 6; ++f) {
        const double* a = p[kFaces[f][0]];
        const double* b = p[kFaces[f][1]];
        const double* c = p[kFaces[f][2]];
        const double u[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]}, v[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        if (std::abs(n[0] + n[1] + n[2]) >= 1e-15) {
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (length > 1e-10)
                for (double& x : n)
                    x /= length;
        }
        // The last term makes the plane pass through b: a normal (0, 0, 1) with b at height 2
        // gives d = -2.
        planes[static_cast<std::size_t>(f)] = {static_cast<float>(n[0]), static_cast<float>(n[1]),
                                               static_cast<float>(n[2]),
                                               static_cast<float>(-(n[0] * b[0] + n[1] * b[1] + n[2] * b[2]))};
    }
    return planes;
}

// Like the other setters, ignores a null instance, so callers can loop over a pair of instances of
// which one may be missing.
void SetFloats(EffectInstance* instance, const wchar_t* name, const float* values, int count)
{
    if (instance)
        instance->SetFloats(UString::Intern(name), values, count);
}
void SetInt(EffectInstance* instance, const wchar_t* name, int value)
{
    if (instance)
        instance->SetInt(instance->ParameterIndex(UString::Intern(name)), value);
}
void SetBool(EffectInstance* instance, const wchar_t* name, bool value)
{
    if (instance)
        instance->SetBool(instance->ParameterIndex(UString::Intern(name)), value);
}
void SetTexture(EffectInstance* instance, const wchar_t* name, Nimbal::Devices::TextureInstance* texture)
{
    if (instance)
        instance->SetTexture(instance->ParameterIndex(UString::Intern(name)), texture);
}

} // namespace DMPointCloudEffects

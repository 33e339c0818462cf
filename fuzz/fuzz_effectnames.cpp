// The effect-name parsers the host feeds with its own text: effects by name
// ("file;technique;..."), device file names per shader model, and "file;technique;Name=v,..."
// field lists applied to an instance. Each line of the input is one name. The scratch
// folder is the working folder and holds f.fx in its Direct3D10 and Direct3D12 forms.
#include "FuzzInput.h"

#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectUtility.h"

#include "nimbal/Devices.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <sstream>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

// The three raw pointers are taken from the factory and stay null if it does not start; the two
// AutoPtr members hold objects created in Started().
struct Targets {
    GRxDMEffectFactory* effectFactory = nullptr;
    GRxDMEffectManager* manager = nullptr;
    AVirtualDevice* device = nullptr;
    AutoPtr<AVirtualDevice> dx11;
    AutoPtr<IRenderEffect> everyKind;
};

// Builds the targets on the first call and hands out the same object afterwards. It is never
// deleted, so the references stay good until the process ends. Without a factory the early return
// leaves each member null, which Parse has to allow for.
const Targets& Started()
{
    static const Targets* const targets = [] {
        auto* t = new Targets;
        GRxDMFactory* factory = Fuzz::StartedFactory();
        if (!factory)
            return t;
        t->effectFactory = factory->GetEffectFactory();
        t->manager = factory->GetEffectManager();
        t->device = factory->GetVirtualDevice();
        t->dx11 = new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx11")), nullptr, false);
        std::vector<ParameterDecl> decls;
        // One parameter for each kind listed, so the field list of a line can meet scalars,
        // vectors, a matrix, a texture and a sampler: "a;b;Color=1,2" names a Float3 but gives two
        // values.
        const struct {
            const wchar_t* name;
            ParamKind kind;
        } kinds[] = {{L"Scale", ParamKind::Float},   {L"Offset", ParamKind::Float2}, {L"Color", ParamKind::Float3},
                     {L"Tint", ParamKind::Float4},   {L"Count", ParamKind::Int},     {L"On", ParamKind::Bool},
                     {L"M", ParamKind::Matrix},      {L"Map", ParamKind::Texture},   {L"Sampler", ParamKind::Sampler}};
        for (const auto& k : kinds)
            decls.push_back({UString::Intern(k.name), k.kind, {}});
        t->everyKind = new IRenderEffect(UString::Intern(L"FuzzEveryKind"), std::move(decls));

        const auto folder = Fuzz::ScratchFolder();
        std::filesystem::create_directories(folder / "Direct3D12");
        std::filesystem::create_directories(folder / "Direct3D10");
        // Main stands second and has two passes against the one of First, so picking a technique
        // by name and falling back to the first give different effects.
        const std::string effect = "#ifdef CBXTM\nfloat ToneMapped;\n#endif\nfloat Scale = 1;\nfloat4 Color;\n"
                                   "float4 VS(float4 p : POSITION) : SV_Position { return p; }\n"
                                   "technique10 First { pass P0 { } }\n"
                                   "technique10 Main { pass P0 { } pass P1 { } }\n";
        Fuzz::WriteFile(folder / "Direct3D12" / "f12.hlsl", effect);
        Fuzz::WriteFile(folder / "Direct3D10" / "f10.fx", effect);
        // This holds for the whole process and for later inputs too; relative file names in the
        // input are looked up from here.
        std::filesystem::current_path(folder);
        return t;
    }();
    return *targets;
}

// A non-null effectFactory also means that dx11 and everyKind are set, since Started() fills them
// after the same check.
void Parse(const Targets& t, const std::wstring& name)
{
    if (t.effectFactory) {
        t.effectFactory->ComputeDeviceName(name, t.device);
        t.effectFactory->ComputeDeviceName(name, t.dx11.get());
        // A new instance for each line keeps values set by one name from reaching the next.
        AutoPtr<EffectInstance> instance = t.everyKind->NewInstance();
        t.effectFactory->UpdateEffectInstance(instance.get(), name);
        t.effectFactory->UpdateEffectInstance(nullptr, name);
    }
    EffectUtility::ComputeDeviceName(name, nullptr);
    if (!t.manager)
        return;
    // Here the fields of the line meet the parameters of the effect it named, not the fixed list
    // of everyKind.
    if (IRenderEffect* effect = t.manager->GetEffectByName(name)) {
        AutoPtr<EffectInstance> instance = effect->NewInstance();
        if (t.effectFactory)
            t.effectFactory->UpdateEffectInstance(instance.get(), name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Targets& t = Started();
    std::wistringstream lines(Win::FromUtf8(std::string(reinterpret_cast<const char*>(data), size)));
    // Empty lines count as names: "a", an empty line and "b" make three calls, the second with an
    // empty string. Empty input makes none.
    for (std::wstring line; std::getline(lines, line);)
        Parse(t, line);
    Trace::Clear();
    return 0;
}

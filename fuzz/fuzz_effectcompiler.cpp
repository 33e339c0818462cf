// The stand-in device's effect compiler and its preprocessor, reached the three ways the
// library reaches it: a whole effect file per specialization key, a named technique with
// the tone-mapping macro (effects by name), and vertex and pixel stages by entry point.
// Input: the effect file; after a NUL byte, the text of "inc.fxh" beside it. The words of a
// first line "// macros: A B" that name the library's shader macros are defined.
#include "FuzzInput.h"

#include "Materials/CalbrixEffect.h"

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

std::vector<ShaderMacro> MacrosOf(const std::string& text)
{
    std::vector<ShaderMacro> macros;
    static const std::string kPrefix = "// macros:";
    if (text.rfind(kPrefix, 0) != 0)
        return macros;
    std::istringstream words(text.substr(kPrefix.size(), text.find('\n') - kPrefix.size()));
    for (std::string word; words >> word;)
        for (const char* name : g_ShaderMacroNames)
            if (word == name)
                macros.push_back({name, nullptr});
    return macros;
}

// Reads what the device reads of a compiled effect.
void Inspect(IRenderEffect* effect)
{
    if (!effect)
        return;
    effect->GetPassCount();
    effect->RequiredVertexFormat(1);
    for (const UString* name : g_CalbrixParameterNames)
        effect->ParameterIndex(name);
    AutoPtr<EffectInstance> instance = effect->NewInstance();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const auto folder = Fuzz::ScratchFolder();
    Fuzz::WriteFile(folder / "fuzz.fx", input.substr(0, split));
    Fuzz::WriteFile(folder / "inc.fxh", split == std::string::npos ? std::string() : input.substr(split + 1));
    const std::wstring path = Win::FromUtf8((folder / "fuzz.fx").string());
    const std::vector<ShaderMacro> macros = MacrosOf(input);

    // A cache of its own per input: the cache answers a file it compiled once from memory.
    AEffectCache cache;
    AutoPtr<IRenderEffect> error = new IRenderEffect(UString::Intern(L"FuzzErrorEffect"));
    cache.ErrorEffect(error.get());

    Inspect(cache.Acquire(UString::Intern(path), path, nullptr, macros.data(), static_cast<unsigned>(macros.size()),
                          nullptr));
    const ShaderMacro toneMapping{"CBXTM", nullptr};
    Inspect(cache.Acquire(nullptr, path, UString::Intern(L"Main"), &toneMapping, 1, nullptr));

    std::vector<ShaderSourceFile> stages(2);
    const wchar_t* const entries[] = {L"VS_CalbrixBasic", L"PS_CalbrixBasic"};
    for (unsigned i = 0; i < 2; ++i) {
        stages[i].kind = ShaderSourceFile::StageSource;
        stages[i].path = path;
        stages[i].fileName = "fuzz.fx";
        stages[i].stage = i == 0 ? 1 : 3;
        stages[i].entryPoints.push_back(UString::Intern(entries[i]));
    }
    Inspect(cache.Acquire(stages.data(), 2, macros.data(), static_cast<unsigned>(macros.size()), 1, nullptr));
    Trace::Clear();
    return 0;
}

/*
 * Converts settings between text and bool or int, and defines the settings themselves as globals
 * built when the library loads. A constructor stores name and default and then calls Serialize;
 * the destructor calls Destroy. Constants defined after the settings capture three of them at that
 * moment: two are answered by the AtLoad functions, and the third is pushed into
 * GRxEffectInstance. A later SetValue or SetFromText does not reach those captured values.
 */
#include "Factory/DMsettings.h"

#include "Materials/GRxEffectInstance.h"

#include <cwctype>

namespace Calbrix::Graphics::Utility {

template <>
bool NamedValue<bool>::SetFromText(const std::wstring& text)
{
    static const std::wstring kTrue = L"true";
    // The length test comes first, so the loop never indexes past kTrue. "TRUE" gives true; "1",
    // "yes" and an empty text give false, and still count as accepted.
    bool isTrue = text.size() == kTrue.size();
    for (std::size_t i = 0; isTrue && i < text.size(); ++i)
        isTrue = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[i]))) == kTrue[i];
    m_value = isTrue;
    return true;
}

template <>
bool NamedValue<int>::SetFromText(const std::wstring& text)
{
    // Decimal with an optional sign; anything else keeps the old value.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
        negative = text[i++] == L'-';
    if (i == text.size())
        return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return false;
        value = value * 10 + (text[i] - L'0');
        // Checked after each digit, so a long text cannot overflow the 64-bit value. The bound is
        // one above the largest int to let "-2147483648" through; "+2147483648" passes here and is
        // refused once the sign is applied.
        if (value > 2147483648LL)
            return false;
    }
    value = negative ? -value : value;
    if (value > 2147483647LL)
        return false;
    m_value = static_cast<int>(value);
    return true;
}

template <>
std::wstring NamedValue<bool>::GetAsText() const
{
    return m_value ? L"true" : L"false";
}

template <>
std::wstring NamedValue<int>::GetAsText() const
{
    return std::to_wstring(m_value);
}

template <class T>
NamedValue<T>::NamedValue(const wchar_t* name, T defaultValue) : NamedObject(name), m_name(name), m_value(defaultValue)
{
    // Called from the body because m_name and m_value, which the registry overrides use, are set
    // by then.
    Serialize();
}

template <class T>
NamedValue<T>::~NamedValue()
{
    Destroy();
}

template class NamedValue<bool>;
template class NamedValue<int>;

} // namespace Calbrix::Graphics::Utility

namespace DMSettings {

// Objects in one source file are built in the order they are defined, so the settings must stay
// above the constants that read them.
NamedValue<bool> UseFullConsItemList(L"UseFullConsItemList", false);
NamedValue<int> MaxMeshBodyTriangleSize(L"MaxMeshBodyTriangleSize", 3000);
NamedValue<int> SharedIBLarge(L"SharedIBLarge", 8192);
NamedValue<int> SharedIBMiddle(L"SharedIBMiddle", 382);
NamedValue<int> SharedIBSmall(L"SharedIBSmall", 48);
NamedValue<int> SharedVBLarge(L"SharedVBLarge", 20480);
NamedValue<int> SharedVBMiddle(L"SharedVBMiddle", 1024);
NamedValue<int> SharedVBSmall(L"SharedVBSmall", 128);
NamedValue<bool> DX12ResourceManagement(L"DX12ResourceManagement", false);
NamedValue<bool> UseDualBuffersMode(L"UseDualBuffersMode", true);
NamedValue<bool> UseCbxImmediateDraw(L"UseCbxImmediateDraw", false);
NamedValue<bool> UseShaderCache(L"UseShaderCache", true);
NamedValue<bool> GammaCorrect(L"GammaCorrect", false);
NamedValue<bool> LinearizeSRGB(L"LinearizeSRGB", true);
NamedValue<bool> EnableEIRenderStates(L"EnableEIRenderStates", false);
NamedValue<bool> SoftSilh(L"SoftSilh", true);
NamedValue<bool> GPUSilhouette(L"GPUSilhouette", true);
NamedValue<bool> NimbalSilhouette(L"NimbalSilhouette", false);
NamedValue<bool> UseGPURaytracing(L"UseGPURaytracing", true);
NamedValue<bool> DumpMaterialX(L"DumpMaterialX", false);
NamedValue<bool> SKTSlicerUnitTest(L"SKTSlicerUnitTest", false);

namespace {
// Taken once, after the settings above received their persisted values.
const bool gDualBuffersAtLoad = UseDualBuffersMode.Value();
const bool gCbxImmediateAtLoad = UseCbxImmediateDraw.Value();
// The comma expression performs the assignment during start-up and yields true; the constant
// exists to give that assignment a place to run.
const bool gEIStatesCopied = (GRxEffectInstance::m_sbEnableEIRenderStates = EnableEIRenderStates.Value(), true);
} // namespace

bool UseDualBuffersModeAtLoad() { return gDualBuffersAtLoad; }
bool UseCbxImmediateDrawAtLoad() { return gCbxImmediateAtLoad; }

bool ErrorDialogSwitch = false;
bool RenderListSwitch = true;
bool EICachingSwitch = false;
int EIRequestCount = 0;
int EICachedCount = 0;
float CorvaneRotation = 0.0f;
float CorvaneScale = 1.0f;
bool CorvaneEnabled = false;
// Bare names: found in the folder of the library.
std::wstring NimbalDumpDebugPath = L"NimbalDump_d.dll";
std::wstring NimbalDumpPath = L"NimbalDump.dll";

} // namespace DMSettings

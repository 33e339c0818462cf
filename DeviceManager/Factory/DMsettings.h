/*
 * Declares a setting type that joins a name, a current value, conversion to and from text, and
 * registry reading and writing, together with the global settings built from it. Code reads a
 * setting through Value or by using the object where a plain bool or int is expected. Two settings
 * also have functions that answer the value captured at load, which can differ from the current
 * one. The remaining globals are plain variables without a name or persistence of their own.
 */
#pragma once
#include "Factory/NimbalExport.h"

#include "host/NamedObject.h"

#include <string>

namespace Calbrix::Graphics::Utility {

// A named, persisted setting with a default.
template <class T>
class NIMBAL_EXPORT NamedValue : public NamedObject {
public:
    NamedValue(const wchar_t* name, T defaultValue);
    ~NamedValue() override;

    const std::wstring& Name() const override { return m_name; }
    // A false answer means the text was refused and the value is unchanged; the bool form accepts
    // any text.
    bool SetFromText(const std::wstring& text) override;
    std::wstring GetAsText() const override;
    bool ReadFromRegistry(const UTxPref_Reg& key) override { return key.Read(m_name, m_value); }
    bool WriteToRegistry(UTxPref_Reg& key) const override { return key.Write(m_name, m_value); }

    T Value() const { return m_value; }
    // Changes the value in memory and nothing else; storing it takes a call to WriteToRegistry.
    void SetValue(T value) { m_value = value; }
    operator T() const { return m_value; }

private:
    std::wstring m_name;
    T m_value;
};

// The specialisations must be declared before anything instantiates these members, otherwise a
// file including this header could not know that they exist.
template <>
bool NamedValue<bool>::SetFromText(const std::wstring& text);
template <>
bool NamedValue<int>::SetFromText(const std::wstring& text);
template <>
std::wstring NamedValue<bool>::GetAsText() const;
template <>
std::wstring NamedValue<int>::GetAsText() const;

// Keeps including files from instantiating the class themselves. The constructor and destructor
// bodies are in the source file, so another value type would need its own instantiation there.
extern template class NamedValue<bool>;
extern template class NamedValue<int>;

} // namespace Calbrix::Graphics::Utility

// The library's 21 settings, built at load, and the switches of its text commands.
namespace DMSettings {
using Calbrix::Graphics::Utility::NamedValue;

// These objects are built by dynamic initialisation, so a global initialiser in another source
// file may run before they hold their values.
NIMBAL_EXPORT extern NamedValue<bool> UseFullConsItemList;
NIMBAL_EXPORT extern NamedValue<int> MaxMeshBodyTriangleSize;
NIMBAL_EXPORT extern NamedValue<int> SharedIBLarge;
NIMBAL_EXPORT extern NamedValue<int> SharedIBMiddle;
NIMBAL_EXPORT extern NamedValue<int> SharedIBSmall;
NIMBAL_EXPORT extern NamedValue<int> SharedVBLarge;
NIMBAL_EXPORT extern NamedValue<int> SharedVBMiddle;
NIMBAL_EXPORT extern NamedValue<int> SharedVBSmall;
NIMBAL_EXPORT extern NamedValue<bool> DX12ResourceManagement;
NIMBAL_EXPORT extern NamedValue<bool> UseDualBuffersMode;
NIMBAL_EXPORT extern NamedValue<bool> UseCbxImmediateDraw;
NIMBAL_EXPORT extern NamedValue<bool> UseShaderCache;
NIMBAL_EXPORT extern NamedValue<bool> GammaCorrect;
NIMBAL_EXPORT extern NamedValue<bool> LinearizeSRGB;
NIMBAL_EXPORT extern NamedValue<bool> EnableEIRenderStates;
NIMBAL_EXPORT extern NamedValue<bool> SoftSilh;
NIMBAL_EXPORT extern NamedValue<bool> GPUSilhouette;
NIMBAL_EXPORT extern NamedValue<bool> NimbalSilhouette;
NIMBAL_EXPORT extern NamedValue<bool> UseGPURaytracing;
NIMBAL_EXPORT extern NamedValue<bool> DumpMaterialX;
NIMBAL_EXPORT extern NamedValue<bool> SKTSlicerUnitTest;

// Load-time working copies (changes take effect at the next load).
NIMBAL_EXPORT bool UseDualBuffersModeAtLoad();
NIMBAL_EXPORT bool UseCbxImmediateDrawAtLoad();

// Switches of the text commands.
NIMBAL_EXPORT extern bool ErrorDialogSwitch;      // "NimbalAssert": graphics-system error dialogs
NIMBAL_EXPORT extern bool RenderListSwitch;       // "RenderList": BeginList records display lists
NIMBAL_EXPORT extern bool EICachingSwitch;        // "EIcache"
NIMBAL_EXPORT extern int EIRequestCount;
NIMBAL_EXPORT extern int EICachedCount;
NIMBAL_EXPORT extern float CorvaneRotation;       // "corvaners"
NIMBAL_EXPORT extern float CorvaneScale;
NIMBAL_EXPORT extern bool CorvaneEnabled;
NIMBAL_EXPORT extern std::wstring NimbalDumpDebugPath; // "nimballog -d"
NIMBAL_EXPORT extern std::wstring NimbalDumpPath;      // "nimballog -o"

} // namespace DMSettings

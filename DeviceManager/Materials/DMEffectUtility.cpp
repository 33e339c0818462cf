/*
 * Turns flags, effect names and parameter text into the keys, paths and typed values that the
 * effects work with, and converts colours between sRGB and linear light. The functions keep no
 * state of their own. Text that cannot be understood is passed over or handed back unchanged
 * instead of being reported: ComputeDeviceName answers its input, and UpdateEffectInstance skips a
 * field that does not fit its parameter. UpdateEffectInstance cuts the text into fields, and
 * ApplyField checks each against the parameter's kind before it parses and sets the values. The
 * colour functions all end in two templates, one for each direction.
 */
#include "Materials/DMEffectUtility.h"

#include "Factory/DMsettings.h"

#include "nimbal/Devices.h"
#include "nimbal/Effects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <string>
#include <vector>

using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::ParamKind;
using Nimbal::Objects::EVertexFormat;
using Nimbal::Objects::UString;
using BitStatus = Calbrix::Graphics::Utility::BitStatus;

// --- EffectUtility

BitStatus EffectUtility::ToStatus(bool diffuse, bool environment, bool reflection, bool bump, bool fixedDepth)
{
    BitStatus status;
    status.Set(1, diffuse);
    status.Set(2, environment);
    status.Set(4, reflection);
    status.Set(8, bump);
    status.Set(16, fixedDepth);
    return status;
}

// The key has its own bit layout, so the status bits are translated one by one: 1 and 2 stay, 4
// becomes 512, 8 becomes 128 and 16 becomes 4. Diffuse with bump, status 1 + 8, gives 1 + 128 =
// 129.
int EffectUtility::InstanceKey(const BitStatus& status)
{
    int key = 0;
    if (status.IsSet(1))
        key |= 1;
    if (status.IsSet(2))
        key |= 2;
    if (status.IsSet(4))
        key |= 512;
    if (status.IsSet(16))
        key |= 4;
    if (status.IsSet(8))
        key |= 128;
    return key;
}

int EffectUtility::InstanceKey(int lineWidth, bool textured, bool colour)
{
    // A width below 1 would make the middle term negative and set every high bit.
    const int width = std::clamp(lineWidth, 1, 4);
    // The width term is 0, 16, 32 or 48 for widths 1 to 4, so it uses bits 16 and 32 only and
    // stays clear of the texture bit 1 and the colour bit 64. A width of 9 counts as 4 and adds
    // 48.
    int key = InstanceKey(BitStatus()) | (width * 16 - 16);
    if (textured)
        key |= 1;
    if (colour)
        key |= 64;
    return key;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool EqualsNoCase(const std::wstring& a, const wchar_t* b)
{
    const std::wstring other(b);
    // The sizes must be compared first: std::equal is given no end for the second string and would
    // read past a shorter one.
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

bool EndsWithNoCase(const std::wstring& text, const wchar_t* suffix)
{
    const std::size_t n = std::wcslen(suffix);
    // The length test comes before the subtraction, which would wrap around for a text shorter
    // than the suffix.
    return text.size() >= n && EqualsNoCase(text.substr(text.size() - n), suffix);
}

// Windows path splitting into drive, directory, file name and extension; false when a part
// does not fit its buffer (3, 1024, 256 and 256 characters with the terminator).
struct PathParts {
    std::wstring drive, dir, name, ext;
};

// The four parts joined again give the path, since the directory keeps its last separator and the
// extension its dot. "C:\fx\v1.2\Phong10.fx" splits into "C:", "\fx\v1.2\", "Phong10" and ".fx".
// The parts are filled in even when the answer is false.
bool SplitPath(const std::wstring& path, PathParts& parts)
{
    std::size_t at = 0;
    if (path.size() >= 2 && path[1] == L':') {
        parts.drive = path.substr(0, 2);
        at = 2;
    }
    std::size_t fileStart = at;
    for (std::size_t i = at; i < path.size(); ++i)
        if (IsSeparator(path[i]))
            fileStart = i + 1;
    parts.dir = path.substr(at, fileStart - at);
    std::size_t dot = path.rfind(L'.');
    // A dot before the file name belongs to a folder, as in "\v1.2\Phong", and starts no
    // extension.
    if (dot == std::wstring::npos || dot < fileStart)
        dot = path.size();
    parts.name = path.substr(fileStart, dot - fileStart);
    parts.ext = path.substr(dot);
    return parts.drive.size() < 3 && parts.dir.size() < 1024 && parts.name.size() < 256 && parts.ext.size() < 256;
}

int ParseInt(const std::wstring& text)
{
    // Parsing stops at the first character that is no digit, so "12px" is 12 and text without a
    // leading number is 0. The clamp matters where long is wider than int.
    const long value = std::wcstol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Locale-independent: the decimal point is always '.'.
float ParseFloat(const std::wstring& text)
{
    // std::from_chars accepts neither leading white space nor a plus sign, so both are skipped
    // here. The copy ends at the first character outside ASCII, which cannot be part of a number.
    std::string narrow;
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    if (i < text.size() && text[i] == L'+')
        ++i;
    for (; i < text.size() && text[i] < 0x80; ++i)
        narrow.push_back(static_cast<char>(text[i]));
    double value = 0.0;
    // Text without a number and values beyond the range of double both give 0. Characters after
    // the number are ignored: "1.5f" is 1.5.
    if (std::from_chars(narrow.data(), narrow.data() + narrow.size(), value).ec != std::errc())
        return 0.0f;
    return static_cast<float>(value);
}

// Zero marks a kind that cannot be set from text. The largest count, 16, is also the size of the
// buffer in ApplyField, so a kind with more values needs a larger buffer there.
int ValueCount(ParamKind kind)
{
    switch (kind) {
    case ParamKind::Bool:
    case ParamKind::Int:
    case ParamKind::Float:
        return 1;
    case ParamKind::Float2:
        return 2;
    case ParamKind::Float3:
        return 3;
    case ParamKind::Float4:
        return 4;
    case ParamKind::Matrix:
        return 16;
    default:
        return 0;
    }
}

void ApplyField(EffectInstance& instance, const Nimbal::Devices::IRenderEffect& effect, const std::wstring& field)
{
    const std::size_t equals = field.find(L'=');
    if (equals == std::wstring::npos)
        return;
    // The name is looked up exactly as written left of the '=', including any spaces.
    const int index = effect.ParameterIndex(UString::Intern(field.substr(0, equals)));
    if (index < 0 || static_cast<std::size_t>(index) >= effect.Parameters().size())
        return;
    const ParamKind kind = effect.Parameters()[static_cast<std::size_t>(index)].kind;
    const int count = ValueCount(kind);
    if (count == 0)
        return;

    // Splitting keeps empty pieces: "1,2,3," gives "1", "2", "3" and "", and the last one is
    // dropped below, which leaves the three values of a Float3.
    std::vector<std::wstring> values;
    const std::wstring text = field.substr(equals + 1);
    for (std::size_t at = 0;;) {
        const std::size_t comma = text.find(L',', at);
        values.push_back(text.substr(at, comma == std::wstring::npos ? std::wstring::npos : comma - at));
        if (comma == std::wstring::npos)
            break;
        at = comma + 1;
    }
    if (values.size() > 1 && values.back().empty())
        values.pop_back(); // one trailing ','
    // A wrong number of values leaves the parameter as it was, with no partial update. The second
    // test keeps "name=" from being read as the value 0.
    if (static_cast<int>(values.size()) != count || (count == 1 && values[0].empty()))
        return;

    switch (kind) {
    case ParamKind::Bool:
        instance.SetBool(index, ParseInt(values[0]) != 0);
        break;
    case ParamKind::Int:
        instance.SetInt(index, ParseInt(values[0]));
        break;
    // All remaining kinds are float kinds, including a single Float with a count of 1; kinds
    // without values have already returned above.
    default: {
        float floats[16];
        for (int i = 0; i < count; ++i)
            floats[i] = ParseFloat(values[static_cast<std::size_t>(i)]);
        instance.SetFloats(index, floats, count);
        break;
    }
    }
}

} // namespace

bool EffectUtility::IsVFMark(const std::wstring& text) { return EqualsNoCase(text, L"MARK"); }
bool EffectUtility::IsVFText(const std::wstring& text) { return EqualsNoCase(text, L"TEXT"); }
bool EffectUtility::IsVFWideLine(const std::wstring& text) { return EqualsNoCase(text, L"WIDELINE"); }

EVertexFormat EffectUtility::GetVFFromStr(const std::wstring& text)
{
    // The bits are combined with OR, so neither order nor repetition matters: "PNT" and "tnpp"
    // give the same format. Empty text gives no bits.
    std::uint32_t bits = 0;
    for (wchar_t c : text) {
        switch (c) {
        case L'P':
        case L'p':
            bits |= Nimbal::Objects::kVFPosition;
            break;
        case L'N':
        case L'n':
            bits |= Nimbal::Objects::kVFNormal;
            break;
        case L'C':
        case L'c':
            bits |= Nimbal::Objects::kVFColor;
            break;
        case L'4':
            bits |= Nimbal::Objects::kVFColor4;
            break;
        case L'T':
        case L't':
            bits |= Nimbal::Objects::kVFTexCoord;
            break;
        default:
            break;
        }
    }
    return static_cast<EVertexFormat>(bits);
}

// "Phong_PNT.fx" gives "PNT", the text that GetVFFromStr reads. A name such as "Phong_PNT12.hlsl"
// gives "PNT12", and GetVFFromStr passes over those digits. Without an underscore the text starts
// at the beginning of the name.
std::wstring EffectUtility::GetVFStrFromEffectName(const std::wstring& name)
{
    static const std::wstring underscore(L"_"), fx(L".fx"), hlsl(L".hlsl");
    const std::size_t last = name.rfind(underscore);
    const std::size_t start = last == std::wstring::npos ? 0 : last + 1;
    std::size_t end = name.rfind(fx);
    if (end == std::wstring::npos)
        end = name.rfind(hlsl);
    // An extension found before the last underscore does not end the text: "a.fx_PN" gives "PN".
    // Without this test the length below would wrap around.
    if (end == std::wstring::npos || end < start)
        end = name.size();
    return name.substr(start, end - start);
}

// For a VirtualDeviceDx12, "C:\Lib\Direct3D10\Phong10.fx" becomes
// "C:\Lib\Direct3D12\Phong12.hlsl": the device folder and the version digits are taken off and
// those of the device put on.
std::wstring EffectUtility::ComputeDeviceName(const std::wstring& name, Nimbal::Devices::AVirtualDevice* device)
{
    if (name.empty() || !device || !device->ClassName())
        return name;
    const std::wstring& deviceClass = device->ClassName()->Text();
    const wchar_t* suffix = nullptr;
    const wchar_t* folder = nullptr;
    if (deviceClass == L"VirtualDeviceDx12") {
        suffix = L"12.hlsl";
        folder = L"Direct3D12";
    } else if (deviceClass == L"VirtualDeviceDx11") {
        suffix = L"10.fx";
        folder = L"Direct3D10";
    } else {
        return name;
    }

    PathParts parts;
    if (!SplitPath(name, parts) || parts.name.empty())
        return name;

    std::wstring base = parts.dir;
    // Trailing separators go so that the second split sees the last folder as a file name. A lone
    // root separator stays.
    while (base.size() > 1 && IsSeparator(base.back()))
        base.pop_back();
    if (base.size() > 2) {
        PathParts inner;
        if (!SplitPath(base, inner))
            return name;
        // A folder name may contain a dot, which the split takes for an extension, so both pieces
        // are joined again.
        const std::wstring component = inner.name + inner.ext;
        const bool deviceFolder = EqualsNoCase(component, L"Direct3D9") || EqualsNoCase(component, L"Direct3D10") ||
                                  EqualsNoCase(component, L"Direct3D12");
        // A device folder is replaced, any other folder is kept and gets the device folder below
        // it: "\Lib\" leads to "\Lib\Direct3D12".
        base = inner.drive + inner.dir + (deviceFolder ? std::wstring() : component);
    }

    std::wstring file = parts.name;
    // The digits are removed only when some name is left: "Phong10" becomes "Phong", but a file
    // called "10" keeps its name.
    if (file.size() >= 3 && (EndsWithNoCase(file, L"10") || EndsWithNoCase(file, L"12")))
        file.resize(file.size() - 2);
    // An extension other than the two effect ones counts as part of the name, so "a.txt" becomes
    // "a.txt10.fx" for a VirtualDeviceDx11.
    if (!EqualsNoCase(parts.ext, L".fx") && !EqualsNoCase(parts.ext, L".hlsl"))
        file += parts.ext;
    file += suffix;

    std::wstring directory = base;
    if (!directory.empty() && !IsSeparator(directory.back()))
        directory += L'\\';
    directory += folder;
    if (file.size() > 512 || directory.size() > 1280)
        return name;
    std::wstring result = parts.drive + directory + L'\\' + file;
    // 1795 is the sum of the parts' limits: 2 for the drive, 1280 for the directory, 1 separator
    // and 512 for the file.
    return result.size() > 1795 ? name : result;
}

bool EffectUtility::UpdateEffectInstance(EffectInstance* instance, const std::wstring& text)
{
    const std::size_t first = text.find(L';');
    const std::size_t second = first == std::wstring::npos ? first : text.find(L';', first + 1);
    // Text with fewer than two semicolons has no fields, which counts as success even when the
    // instance is null.
    if (second == std::wstring::npos)
        return true;
    if (!instance)
        return false;
    const Nimbal::Devices::IRenderEffect* effect = instance->Effect();
    if (!effect)
        return true;
    // The loop also runs with the position at the end of the text, after a trailing ';'. That
    // field is empty, and ApplyField drops it because it has no '='.
    for (std::size_t at = second + 1; at <= text.size();) {
        std::size_t end = text.find(L';', at);
        if (end == std::wstring::npos)
            end = text.size();
        ApplyField(*instance, *effect, text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// --- GRxLinearizeControl

namespace {
template <class T>
T ToLinear(T c, T exponent)
{
    // The straight piece near black also takes negative input, so pow never sees a negative base.
    // On the curve 0.5 becomes about 0.214. Values above 1 are not clamped.
    return c <= T(0.04045) ? c / T(12.92) : std::pow((c + T(0.055)) / T(1.055), exponent);
}
template <class T>
T ToSRGB(T c, T exponent)
{
    // The inverse of ToLinear, with the reciprocal exponent: about 0.214 leads back to 0.5.
    return c <= T(0.0031308) ? T(12.92) * c : T(1.055) * std::pow(c, exponent) - T(0.055);
}
// 1 / 2.4 at the precision of each type, so that the float path does not go through double.
constexpr float kEncodeF = 0.41666666f;
constexpr double kEncodeD = 0.4166666666666667;
} // namespace

float GRxLinearizeControl::SRGBToLinear(const float& c) { return ToLinear(c, 2.4f); }
double GRxLinearizeControl::SRGBToLinear(const double& c) { return ToLinear(c, 2.4); }
GRxLinearizeControl::vec3<float> GRxLinearizeControl::SRGBToLinear(const vec3<float>& c)
{
    return {SRGBToLinear(c.x), SRGBToLinear(c.y), SRGBToLinear(c.z)};
}
GRxLinearizeControl::vec4<float> GRxLinearizeControl::SRGBToLinear(const vec4<float>& c)
{
    return {SRGBToLinear(c.x), SRGBToLinear(c.y), SRGBToLinear(c.z), c.w};
}
GRxLinearizeControl::vec4<double> GRxLinearizeControl::SRGBToLinear(const vec4<double>& c)
{
    return {SRGBToLinear(c.x), SRGBToLinear(c.y), SRGBToLinear(c.z), c.w};
}

float GRxLinearizeControl::LinearToSRGB(const float& c) { return ToSRGB(c, kEncodeF); }
double GRxLinearizeControl::LinearToSRGB(const double& c) { return ToSRGB(c, kEncodeD); }
GRxLinearizeControl::vec3<float> GRxLinearizeControl::LinearToSRGB(const vec3<float>& c)
{
    return {LinearToSRGB(c.x), LinearToSRGB(c.y), LinearToSRGB(c.z)};
}
GRxLinearizeControl::vec4<float> GRxLinearizeControl::LinearToSRGB(const vec4<float>& c)
{
    return {LinearToSRGB(c.x), LinearToSRGB(c.y), LinearToSRGB(c.z), c.w};
}
GRxLinearizeControl::vec4<double> GRxLinearizeControl::LinearToSRGB(const vec4<double>& c)
{
    return {LinearToSRGB(c.x), LinearToSRGB(c.y), LinearToSRGB(c.z), c.w};
}

bool GRxLinearizeControl::isLinearizeOn() { return DMSettings::LinearizeSRGB.Value(); }
bool GRxLinearizeControl::isGammaOn() { return DMSettings::GammaCorrect.Value(); }

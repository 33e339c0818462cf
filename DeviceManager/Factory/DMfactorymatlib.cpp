// The factory's material-library services: the queries of the host's material browser and the
// JSON geometry files (positions and texture coordinates of one mesh).
#include "Factory/DMfactory.h"

#include "Materials/DMMaterialLibrary.h"

#include "host/CDib.h"
#include "host/GRxDisplayPreferences.h"
#include "host/GRxDriverSettings.h"
#include "host/UTxUtil.h"
#include "host/GRxGeometryTypes.h"
#include "host/GRxImageDesc.h"
#include "matlib/DQXAssetTranslator.h"
#include "matlib/DQxCorvaneLibManager.h"
#include "nimbal/Strings.h"
#include "vorandel/AssetInstance.h"
#include "win/Windows.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <strings.h>

namespace {
// 5,242,880 bytes. A file of exactly this size still loads, one byte more is refused.
constexpr long kMaxJSonBytes = 5L * 1024 * 1024;

struct JSonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JSonTree = std::unique_ptr<cJSON, JSonDeleter>;

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Backslashes become slashes and the name becomes UTF-8 before fopen sees it. The result is null
// when the file cannot be opened, so callers test it before use.
File OpenFile(const std::wstring& path, const char* mode)
{
    std::wstring native = path;
    std::replace(native.begin(), native.end(), L'\\', L'/');
    return File(std::fopen(Win::ToUtf8(native).c_str(), mode));
}

// "", "p", "POS" and "positions" all name the positions; "positionsx" does not.
bool IsPrefixOf(const char* name, const char* key)
{
    // The length test comes first because strncasecmp compares just the first `length` characters:
    // without it "positionsx" would be compared beyond the end of the key.
    const std::size_t length = std::strlen(name);
    return length <= std::strlen(key) && strncasecmp(name, key, length) == 0;
}

// What a walk has read so far; a number that is no finite float spoils the whole file.
struct GeometryRead {
    // The walk collects here and not in the caller's vectors, so a file refused halfway leaves
    // those as they were.
    std::vector<GRxPoint3f> positions;
    std::vector<GRxTexCoord2> uvs;
    bool refused = false;
};

// Refuses NaN, infinities and magnitudes beyond the float range, such as 1e39, and then leaves
// `out` alone. The range test has to precede the cast, since converting an out-of-range double to
// float is undefined. Tiny values such as 1e-50 pass and become 0.
bool ToFloat(double value, float& out)
{
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return false;
    out = static_cast<float>(value);
    return true;
}

// One specialisation for each tuple type. Each reads a fixed number of floats from `v`, so the
// `width` given to ReadTuples must match: 3 for points, 2 for texture coordinates.
template <class Tuple>
Tuple MakeTuple(const float* v);
template <>
GRxPoint3f MakeTuple<GRxPoint3f>(const float* v)
{
    return {v[0], v[1], v[2]};
}
template <>
GRxTexCoord2 MakeTuple<GRxTexCoord2>(const float* v)
{
    return {v[0], v[1]};
}

// Numbers in order, every `width` of them one tuple; an array or object ends the array, other
// values are skipped, and a trailing incomplete tuple is dropped.
template <std::size_t width, class Tuple>
void ReadTuples(const cJSON* array, std::vector<Tuple>& out, bool& refused)
{
    // Holds the tuple being filled; `have` stays below `width` between elements. With width 3, the
    // array 1, "a", 2, 3, 4 gives the single tuple (1, 2, 3): the string is skipped and the 4 is
    // left over.
    float values[width];
    std::size_t have = 0;
    for (const cJSON* element = array->child; element; element = element->next) {
        // Ending here is not a refusal: the tuples read so far stay in `out` and the walk goes on.
        if (cJSON_IsArray(element) || cJSON_IsObject(element) || element->child)
            return;
        if (!cJSON_IsNumber(element))
            continue;
        if (!ToFloat(element->valuedouble, values[have])) {
            refused = true;
            return;
        }
        if (++have == width) {
            out.push_back(MakeTuple<Tuple>(values));
            have = 0;
        }
    }
}

// Walks one chain of siblings and calls itself for nested objects, whatever their names. The
// returns end just the current level, and the caller's loop then goes on with its next sibling.
// For {"A":{"n":1},"Vertices":{...}} the number ends the level inside A, and Vertices is still
// read. Arrays whose keys match more than once append to the same vector.
void WalkLevel(const cJSON* first, GeometryRead& read)
{
    for (const cJSON* node = first; node && !read.refused; node = node->next) {
        if (cJSON_IsArray(node)) {
            // Array elements and the root carry no key, so a file whose root is an array yields
            // nothing. An empty key does reach the tests below and counts as positions, because
            // that test comes first.
            if (!node->string)
                return;
            if (IsPrefixOf(node->string, "Positions"))
                ReadTuples<3>(node, read.positions, read.refused);
            else if (IsPrefixOf(node->string, "UVs"))
                ReadTuples<2>(node, read.uvs, read.refused);
            else
                return;
        } else if (cJSON_IsObject(node)) {
            WalkLevel(node->child, read);
        } else {
            return;
        }
    }
}
} // namespace

// Acquire is given this factory's device. The methods below call this before they use
// InstancePtr(false) without a null test, so keep that order when adding another query.
bool GRxDMFactory::IsMaterialLibraryAvailable()
{
    return GRxDMMaterialLibrary::Acquire(device)->LoadSystemLibrary();
}

bool GRxDMFactory::CorvaneLibAllowed() { return GRxDriverSettings::GetNimbalSupport() != 0; }

bool GRxDMFactory::CorvaneLibAvailable()
{
    GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::Acquire(device);
    // The fallback is chosen before the library loads. Level 30 itself keeps the normal
    // translations; 29 and lower switch.
    if (SupportsFeatureLevel() < 30)
        library->Fallback(true);
    return library->LoadSystemLibrary();
}

void GRxDMFactory::CheckCorvaneCachedEI()
{
    GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::InstancePtr(false);
    Nimbal::DQX::DQXAssetTranslator* translator = library ? library->Translator() : nullptr;
    // The setting is reduced to zero or non-zero before comparing, so a change from level 1 to
    // level 2 releases nothing. Without a library or a translator the call does nothing.
    if (translator && translator->UseFallback() != (GRxDriverSettings::GetNimbalFallbackLevel() != 0))
        library->ReleaseCachedAssets();
}

namespace {
// Null when there is no manager, so each caller tests the result before querying it.
DQxCorvaneLib* SystemLibrary()
{
    DQxCorvaneLibManager* manager = DQxCorvaneLibManager::GetCorvaneLibManager(false);
    return manager ? manager->GetSystemAppearanceLib() : nullptr;
}

// The image file as a DIB section on a screen-compatible DC; null when it cannot be read.
HBITMAP LoadBitmapFile(const std::wstring& path)
{
    CDib dib;
    if (!dib.Load(path.c_str()) || !dib.IsValid())
        return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = dib.Width();
    // A positive height makes the section bottom-up, so the rows copied below are taken to be in
    // that order.
    info.bmiHeader.biHeight = dib.Height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(dib.BitsPerPixel());
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        const std::size_t stored = static_cast<std::size_t>(dib.RowBytes()) * static_cast<std::size_t>(dib.Height());
        // Rows of a DIB section are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 +
        // 31) / 32 = 4 words, so 16 bytes a row.
        const std::size_t section = static_cast<std::size_t>((dib.Width() * dib.BitsPerPixel() + 31) / 32 * 4) *
                                    static_cast<std::size_t>(dib.Height());
        // The copy runs only when the section can hold every stored byte. Otherwise the bitmap is
        // zeroed and still returned, so the caller gets a blank image and not null.
        if (section >= stored)
            std::memcpy(bits, dib.Bits(), stored);
        else
            std::memset(bits, 0, section);
    }
    // The bitmap was never selected into this DC, so it outlives it and passes to the caller.
    if (memory)
        DeleteDC(memory);
    return bitmap;
}

bool PathExists(const std::wstring& path)
{
    std::wstring native = path;
    std::replace(native.begin(), native.end(), L'\\', L'/');
    // The error_code overload keeps a failed lookup from throwing; it then counts as not existing.
    std::error_code ignored;
    return !path.empty() && std::filesystem::exists(Win::ToUtf8(native), ignored);
}
} // namespace

std::wstring GRxDMFactory::GetCorvaneAssetID(const std::wstring& name, const std::wstring& context)
{
    if (!IsMaterialLibraryAvailable())
        return {};
    // A held entry may be null or have no asset, and both are passed over. When several assets
    // share the display name, the first one met wins.
    for (const auto& [key, held] : GRxDMMaterialLibrary::InstancePtr(false)->Assets())
        if (const auto* asset = held ? held->Asset() : nullptr; asset && asset->GetDisplayName(context) == name)
            return asset->GetIdentifier();
    if (DQxCorvaneLib* system = SystemLibrary())
        for (const auto* asset : system->QueryAssets(L"materialappearance"))
            if (asset->GetDisplayName(context) == name)
                return asset->GetIdentifier();
    return {};
}

std::wstring GRxDMFactory::GetCorvaneAssetUIName(const std::wstring& id, const std::wstring& context)
{
    if (!IsMaterialLibraryAvailable())
        return {};
    DQxCorvaneLib* system = SystemLibrary();
    const auto* asset = system ? system->FindAssetDefinition(Nimbal::Objects::UnpadString(id)) : nullptr;
    return asset ? asset->GetDisplayName(context) : std::wstring();
}

HBITMAP GRxDMFactory::GetCorvaneMaterialThumbnail(const std::wstring& id)
{
    if (!IsMaterialLibraryAvailable())
        return nullptr;
    DQxCorvaneLib* system = SystemLibrary();
    const auto* asset = system ? system->FindAssetDefinition(Nimbal::Objects::UnpadString(id)) : nullptr;
    if (!asset || asset->GetThumbnailPath().empty())
        return nullptr;
    // A reference into the library object: the folder is worked out on first use and kept there
    // for later thumbnails. The literal ends in a backslash because the asset's path is appended
    // with a plain +.
    std::wstring& folder = GRxDMMaterialLibrary::InstancePtr(false)->ThumbnailFolder();
    if (folder.empty())
        folder = UTxUtil::AddPaths(system->GetLibFolder(), L"assetlibrary_base.dqm\\");
    return LoadBitmapFile(folder + asset->GetThumbnailPath());
}

HBITMAP GRxDMFactory::GetIblEnvironmentThumbnail(const std::wstring& name)
{
    if (!IsMaterialLibraryAvailable())
        return nullptr;
    // An existing path wins over an environment of the same name. In the second case folder and
    // name are joined without a separator, so the preference has to end in one.
    const std::wstring image = PathExists(name) ? UTxUtil::AddPaths(name, L"Thumbnail.png")
                                                : GRxDisplayPreferences::GetIBLEnvironmentFolder() + name +
                                                      L"\\Thumbnail.png";
    return LoadBitmapFile(image);
}

bool GRxDMFactory::GetIBLImageDesc(const std::wstring& path, GRxImageDesc& desc)
{
    Nimbal::Devices::AImageHandler* handler = Nimbal::Devices::Sys::ImageHandler();
    Nimbal::Devices::ImageInformation info;
    if (!handler || !handler->GetImageInfo(path, info))
        return false;
    // Filled by position, so the order here must follow the field order of GRxImageDesc. On
    // failure `desc` is left untouched.
    desc = {info.width, info.height, info.depth, info.mipLevels, info.arraySize, info.bitsPerPixel, info.dimension,
            info.fileSize};
    return true;
}

bool GRxDMFactory::LoadJSonGeometry(const std::wstring& path, std::vector<GRxPoint3f>& positions,
                                    std::vector<GRxTexCoord2>& uvs)
{
    if (path.empty() || !IsMaterialLibraryAvailable())
        return false;
    File file = OpenFile(path, "r");
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    const long length = std::ftell(file.get());
    // The lower bound catches both an empty file and the -1 that ftell returns on failure, before
    // the length is cast to an unsigned size.
    if (length < 1 || length > kMaxJSonBytes || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const std::size_t got = std::fread(text.data(), 1, static_cast<std::size_t>(length), file.get());
    // Text mode may deliver fewer bytes than the length measured, for instance where line ends are
    // translated, so the string is cut to what was really read.
    text.resize(got);
    file.reset();
    // The text ends at its first NUL, as a C string would.
    JSonTree tree(cJSON_Parse(text.c_str()));
    if (!tree)
        return false;
    GeometryRead read;
    WalkLevel(tree.get(), read);
    // The counts are not compared with each other: four points with one coordinate pair are
    // accepted, and matching them up is left to the caller.
    if (read.refused || read.positions.empty() || read.uvs.empty())
        return false;
    positions.insert(positions.end(), read.positions.begin(), read.positions.end());
    uvs.insert(uvs.end(), read.uvs.begin(), read.uvs.end());
    return true;
}

namespace {
// An array of the floats' values as doubles; null when one is not finite or memory runs out.
cJSON* NumberArray(const std::vector<float>& values)
{
    // If this fails the loop does not run and null is returned. An empty input gives an empty
    // array, not null.
    cJSON* array = cJSON_CreateArray();
    for (std::size_t i = 0; array && i < values.size(); ++i) {
        cJSON* number = std::isfinite(values[i]) ? cJSON_CreateNumber(static_cast<double>(values[i])) : nullptr;
        if (!number || !cJSON_AddItemToArray(array, number)) {
            // A number that was not added still belongs to this function, so it is deleted apart
            // from the array; cJSON_Delete accepts null.
            cJSON_Delete(number);
            cJSON_Delete(array);
            return nullptr;
        }
    }
    return array;
}
} // namespace

bool GRxDMFactory::SaveJSonGeometry(const std::wstring& path, const std::vector<GRxPoint3f>& positions,
                                    const std::vector<GRxTexCoord2>& uvs)
{
    if (path.empty() || !IsMaterialLibraryAvailable())
        return false;
    JSonTree root(cJSON_CreateObject());
    // `vertices` belongs to `root`, so it is never deleted by itself; the early returns free it
    // along with the tree.
    cJSON* vertices = root ? cJSON_AddObjectToObject(root.get(), "Vertices") : nullptr;
    std::vector<float> flat;
    flat.reserve(positions.size() * 3);
    for (const GRxPoint3f& p : positions)
        flat.insert(flat.end(), {p.x, p.y, p.z});
    cJSON* points = NumberArray(flat);
    if (!vertices || !points || !cJSON_AddItemToObject(vertices, "Positions", points)) {
        // Ownership of `points` passes to the tree only when the add succeeds; until then it must
        // be deleted here. The same holds for `pairs` below.
        cJSON_Delete(points);
        return false;
    }
    flat.clear();
    for (const GRxTexCoord2& uv : uvs)
        flat.insert(flat.end(), {uv.u, uv.v});
    cJSON* pairs = NumberArray(flat);
    if (!pairs || !cJSON_AddItemToObject(vertices, "UVs", pairs)) {
        cJSON_Delete(pairs);
        return false;
    }
    // The whole text is made before the file is opened. Opening with "w" empties an existing file,
    // so a value that is not finite or a lack of memory leaves the old file intact.
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(root.get()), &cJSON_free);
    if (!text)
        return false;
    File file = OpenFile(path, "w");
    if (!file)
        return false;
    const std::size_t length = std::strlen(text.get());
    const bool written = std::fwrite(text.get(), 1, length, file.get()) == length;
    // Buffered data may reach the disk only at fclose, so its result counts as well as fwrite's.
    // release() keeps the deleter from closing the file again, and fclose stands first so that it
    // runs even after a short write.
    return std::fclose(file.release()) == 0 && written;
}

bool GRxDMFactory::LoadDQxGeometry(const std::wstring&, std::vector<GRxPoint3f>&, std::vector<GRxTexCoord2>&)
{
    // Both vectors are left unchanged.
    return false;
}

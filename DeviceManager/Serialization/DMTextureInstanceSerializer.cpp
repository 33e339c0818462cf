/*
 * Saves and reads the extra keys of a texture instance, and maps texture file names to a source
 * folder plus a relative name and back. On a write the serializer puts the file name in the
 * library's context while the base class does its part; on a read the base goes first. Classify
 * splits a full name into an ESource and the rest of the path; Resolve takes such a pair, checks
 * the name, rebuilds the path and accepts it only when the file exists.
 */
#include "Serialization/DMTextureInstanceSerializer.h"

#include "Materials/GRxTextureInstance.h"
#include "Serialization/GRxSerializationContext.h"

#include "host/UTxCalbrixProject.h"
#include "host/UTxFolderPreferences.h"
#include "host/UTxUtil.h"
#include "win/Windows.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>

using namespace GRxDMSerialization;
using Nimbal::Serialization::GeneralSerializer;
using Nimbal::Serialization::kSerializerDone;
using Nimbal::Serialization::kSerializerFailed;

namespace {
constexpr const wchar_t* kNoFileName = L"*";

// Clears the context's texture file name on every way out of a write.
struct TextureFileNameScope {
    ~TextureFileNameScope()
    {
        if (GRxSerializationContext* context = GRxSerializationUtil::GetSerializationContext())
            context->SetTextureFileName(L"");
    }
};
} // namespace

ESerializerState GRxTextureInstanceSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                         SerializationContext& context)
{
    // Declared before the first return, so its destructor clears the name after a failed cast, a
    // failed key and a normal end alike.
    TextureFileNameScope clearName;
    auto* instance = dynamic_cast<GRxTextureInstance*>(object);
    if (!instance || !container)
        return kSerializerFailed;
    const Nimbal::Objects::UString* fileName = instance->FileName();
    // Must come before the base call, so that the name is in the context while the base writes.
    if (GRxSerializationContext* serialization = GRxSerializationUtil::GetSerializationContext())
        serialization->SetTextureFileName(fileName ? fileName->Text() : L"");
    GRX_RETURN_IF(TextureInstanceSerializer::Serialize(object, container, context));
    IContainer& c = *container;
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"TexCoordType", static_cast<unsigned>(instance->GetTexCoordType())));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"TexOpType", static_cast<unsigned>(instance->GetTexOpType())));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(
        c, L"TexFileName", fileName && !fileName->Empty() ? fileName->Text() : std::wstring(kNoFileName)));
    return GeneralSerializer::SetProperty(c, L"TexCutoutMap", instance->CutoutMap());
}

ESerializerState GRxTextureInstanceSerializer::DeSerialize(ContainerPtr& container, SerializationContext& context)
{
    GRX_RETURN_IF(TextureInstanceSerializer::DeSerialize(container, context));
    // Checked before the cast: with the gate closed the read succeeds with the base's part alone,
    // and the extra keys are not looked for.
    if (!GRxSerializationUtil::IsGateOpen(GRxSchemaGate::kTextureInstanceKeys))
        return kSerializerDone;
    auto* instance = dynamic_cast<GRxTextureInstance*>(context.object);
    if (!instance || !container)
        return kSerializerFailed;
    IContainer& c = *container;
    unsigned coordType = 0, opType = 0;
    GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"TexCoordType", coordType));
    instance->SetTexCoordType(static_cast<_DMTEXCOORDTYPE>(coordType));
    GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"TexOpType", opType));
    instance->SetTexOpType(static_cast<_DMTEXOPTYPE>(opType));
    std::wstring fileName;
    GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"TexFileName", fileName));
    if (fileName != kNoFileName)
        instance->FileName(Nimbal::Objects::UString::Intern(fileName));
    bool cutout = false;
    GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"TexCutoutMap", cutout));
    instance->CutoutMap(cutout);
    return kSerializerDone;
}

const UString* GRxTextureInstanceSerializer::GetDataStoreID(IDataDriver*) { return nullptr; }

ARefCounted* GRxTextureInstanceSerializer::NewResourceInstance(ContainerPtr&, SerializationContext&)
{
    return new GRxTextureInstance;
}

// --- Texture paths

namespace {
std::wstring Canonical(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'\\', L'/');
    std::wstring out;
    for (wchar_t ch : path)
        if (!(ch == L'/' && !out.empty() && out.back() == L'/'))
            out += ch;
    while (out.size() > 1 && out.back() == L'/')
        out.pop_back();
    return out;
}

// Replaces character for character, so the length stays the same and a position found in the
// lowered text is valid in the original.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& ch : text)
        ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
    return text;
}

// Gives the part of file after folder, in the file's own case, and writes relative only on a
// match. For folder D:\Lib\Textures and file d:\lib\textures\wood\oak.png, the 15 characters of
// the folder are found at 0 and relative becomes wood/oak.png.
bool Holds(const std::wstring& folder, const std::wstring& file, std::wstring& relative)
{
    const std::wstring f = Canonical(folder);
    // An unset folder must be refused here: an empty text is found in every name and would claim
    // every file.
    if (f.empty())
        return false;
    const std::wstring name = Canonical(file);
    const std::size_t at = Lower(name).find(Lower(f));
    if (at == std::wstring::npos)
        return false;
    relative = name.substr(at + f.size());
    while (!relative.empty() && relative.front() == L'/')
        relative.erase(relative.begin());
    return true;
}

bool Exists(const std::wstring& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(Win::ToUtf8(path)), error);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    return Canonical(folder) + L"/" + Canonical(name);
}

// The developers' copies of the texture folders beside the host's modules, only in the host's
// development mode: the library's copy is tried before the project, the other after the
// application folder.
enum EDevelopmentFolder { kDevelopmentLibrary, kDevelopmentTextures };
std::wstring DevelopmentFolder(EDevelopmentFolder which)
{
    // Empty outside development mode. Holds refuses an empty folder and InDevelopmentFolder skips
    // it, so Classify needs no test of its own.
    if (!UTxUtil::IsDevelopment())
        return {};
    return UTxUtil::AddPaths(UTxUtil::GetThisUTxDirectoryName(),
                             which == kDevelopmentLibrary ? L"Development/Library" : L"Development/Textures");
}

// The existing file of that name in a development folder; empty when none has it.
std::wstring InDevelopmentFolder(const std::wstring& relative)
{
    for (const EDevelopmentFolder which : {kDevelopmentLibrary, kDevelopmentTextures})
        if (const std::wstring folder = DevelopmentFolder(which); !folder.empty())
            if (const std::wstring path = Join(folder, relative); Exists(path))
                return path;
    return {};
}
} // namespace

GRxDMTexturePath::ESource GRxDMTexturePath::Classify(const std::wstring& fileName, std::wstring& relative)
{
    relative.clear();
    if (fileName.empty())
        return kNone;
    // The first folder that matches wins, so this order decides when one known folder lies inside
    // another.
    if (Holds(DQxCorvaneLibPathUtil::GetSystemTextureLibraryPath(), fileName, relative))
        return kMaterialLibrary;
    // A name in a development folder is kept as a library name: reading finds it there again.
    if (Holds(DevelopmentFolder(kDevelopmentLibrary), fileName, relative))
        return kMaterialLibrary;
    if (Holds(UTxCalbrixProject::GetProjectFolder(), fileName, relative))
        return kProject;
    const UTxFolderPreferences* preferences = UTxFolderPreferences::GetFolderPreferences();
    if (preferences && Holds(preferences->GetAppTextureFolder(), fileName, relative))
        return kApplication;
    if (Holds(DevelopmentFolder(kDevelopmentTextures), fileName, relative))
        return kMaterialLibrary;
    relative.clear();
    return kNone;
}

bool GRxDMTexturePath::IsSafeRelativeName(const std::wstring& relative)
{
    // An embedded null would cut the name short in a C-style file call, after the checks had
    // looked at all of it.
    if (relative.empty() || relative.find(L'\0') != std::wstring::npos)
        return false;
    const std::wstring name = Canonical(relative);
    // Refuses a leading slash and a drive prefix such as C:. Calling front is valid because
    // Canonical leaves at least one character of a non-empty name.
    if (name.front() == L'/' || (name.size() > 1 && name[1] == L':'))
        return false;
    std::size_t start = 0;
    // Compares whole segments, so a..b passes while a/../b is refused at its segment from 2 to 4.
    // For the last segment min turns npos into the end of the name, and the start after that ends
    // the loop.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find(L'/', start), name.size());
        if (name.compare(start, end - start, L"..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

bool GRxDMTexturePath::Resolve(int source, const std::wstring& relative, std::wstring& fullPath)
{
    if (!IsSafeRelativeName(relative))
        return false;
    std::wstring path;
    switch (source) {
    case kMaterialLibrary:
        // The library's answer counts only when the file is there; otherwise the development
        // folders are tried. Outside development mode path then ends up empty and fails the check
        // below.
        if (!DQxCorvaneUtil::ResolveCorvaneFilePath(Canonical(relative), path) || !Exists(path))
            path = InDevelopmentFolder(relative);
        break;
    case kProject: {
        const std::wstring folder = UTxCalbrixProject::GetProjectFolder();
        // Join would turn an empty folder into a path from the root.
        if (folder.empty())
            return false;
        path = Join(folder, relative);
        break;
    }
    case kApplication: {
        const UTxFolderPreferences* preferences = UTxFolderPreferences::GetFolderPreferences();
        if (!preferences || preferences->GetAppTextureFolder().empty())
            return false;
        path = Join(preferences->GetAppTextureFolder(), relative);
        break;
    }
    // Also takes in kNone and numbers outside the enum, since source arrives as a plain int.
    default: return false;
    }
    if (!Exists(path))
        return false;
    // Written only on success; a false return leaves the caller's text as it was.
    fullPath = path;
    return true;
}

// The Nimbal stand-in: interned names, reference counting, devices and files.
#include "nimbal/Devices.h"
#include "nimbal/RenderStates.h"
#include "nimbal/Testing.h"
#include "nimbal/TextureFiles.h"
#include "testkit/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace Nimbal::Devices;
using Nimbal::Objects::UString;

namespace {
// ResetAll runs on both sides of a test, so totals such as the two devices counted below start
// from nothing, and no search path, cached texture or scripted failure reaches the next test.
class NimbalTest : public ::testing::Test {
protected:
    void SetUp() override { Platform::Testing::ResetAll(); }
    void TearDown() override { Platform::Testing::ResetAll(); }
};
} // namespace

TEST(NimbalObjects, InternedNamesCompareByPointer)
{
    // The second name is joined at run time and so lies in a buffer of its own. Equal results
    // therefore come from a lookup by contents, not from the compiler sharing one literal.
    EXPECT_EQ(UString::Intern(L"Stock_Line"), UString::Intern(std::wstring(L"Stock_") + L"Line"));
    EXPECT_NE(UString::Intern(L"a"), UString::Intern(L"A"));
    EXPECT_EQ(UString::Intern(nullptr), UString::Intern(L""));
}

TEST(NimbalObjects, AutoPtrCountsAndReleases)
{
    // Static because the member functions of a local class cannot use an automatic variable of the
    // function around it.
    static int deleted = 0;
    struct Counted : Nimbal::Objects::ARefCounted {
        ~Counted() override { ++deleted; }
    };
    auto* object = new Counted;
    {
        // The count runs 1 with a, 2 with b, 1 once b is emptied, and still 1 after the move into
        // c, which takes over a's reference instead of adding one.
        Nimbal::Objects::AutoPtr<Counted> a(object);
        Nimbal::Objects::AutoPtr<Counted> b = a;
        EXPECT_EQ(object->RefCount(), 2);
        b = nullptr;
        EXPECT_EQ(object->RefCount(), 1);
        Nimbal::Objects::AutoPtr<Counted> c(std::move(a));
        EXPECT_EQ(object->RefCount(), 1);
        EXPECT_FALSE(a);
    }
    // Closing the inner scope destroyed c, the last holder. A count of 0 here would mean a leaked
    // reference, 2 a double release.
    EXPECT_EQ(deleted, 1);
}

TEST_F(NimbalTest, DevicesOnlyOfKnownClassesAndAsScripted)
{
    // An unknown class name and a null one both end in a null result, not in a default device.
    ACreationParameters unknown(nullptr, UString::Intern(L"VirtualDeviceDx9"));
    EXPECT_EQ(Sys::CreateVirtualDevice(unknown), nullptr);
    ACreationParameters none(nullptr, nullptr);
    EXPECT_EQ(Sys::CreateVirtualDevice(none), nullptr);

    ACreationParameters dx12(nullptr, UString::Intern(L"VirtualDeviceDx12"));
    AVirtualDevice* device = Sys::CreateVirtualDevice(dx12);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsNextGen());
    EXPECT_NE(device->NativeDX12Device(), nullptr);
    EXPECT_NE(device->EffectCache()->Acquire(UString::Intern(L"Stock_Solid")), nullptr);
    EXPECT_EQ(device->EffectCache()->Acquire(UString::Intern(L"NoSuchEffect")), nullptr);
    EXPECT_EQ(device->FormatConvertor()->DeviceBytesPerPixel(20), 4u);

    // The setting is a countdown: it spoils the next creation and is then used up, so the same
    // parameters succeed on the second try.
    Nimbal::Testing::Settings().deviceCreationFailures = 1;
    EXPECT_EQ(Sys::CreateVirtualDevice(dx12), nullptr);
    EXPECT_NE(Sys::CreateVirtualDevice(dx12), nullptr);
    // One device from before the scripted failure and one from after it. The refused requests,
    // with the unknown class, the null class and the scripted failure, leave no entry.
    EXPECT_EQ(Nimbal::Testing::Devices().size(), 2u);
}

TEST_F(NimbalTest, FileHandlerSearchesShaderThenTextureFolders)
{
    std::string folder = ::testing::TempDir() + "nimbal-files/";
    std::string sub = folder + "textures/";
    std::filesystem::create_directories(sub);
    // The stream is a temporary that closes at the end of the statement, so the contents are on
    // disk before Open looks for them. The middle line has to be skipped without spoiling
    // fragments A and B around it.
    std::ofstream(sub + "lib.nimbalf") << "fragment A\nnot a fragment\nfragment B\n";
    std::ofstream(folder + "empty.nimbalf") << "nothing here\n";

    AFileHandler* files = Sys::FileHandler();
    // This test creates no "shaders" folder, so the search has to get past a path without the file
    // and go on to the texture folder.
    files->AddShaderPath(Win::FromUtf8(folder) + L"shaders");
    files->AddTexturePath(Win::FromUtf8(folder) + L"textures");
    Nimbal::Objects::AutoPtr<AStream> stream(files->Open(L"lib.nimbalf", 65535));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(files->LoadFragmentLibrary(stream.get()));
    EXPECT_EQ(files->Fragments(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(files->Open(L"missing.nimbalf", 65535), nullptr);
    EXPECT_EQ(files->Open(L"", 65535), nullptr);
    // This file lies in neither search folder. It is found because the name carries its own
    // folder.
    Nimbal::Objects::AutoPtr<AStream> empty(files->Open(Win::FromUtf8(folder) + L"empty.nimbalf", 0));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(files->LoadFragmentLibrary(empty.get()));
    EXPECT_FALSE(files->LoadFragmentLibrary(nullptr));
    EXPECT_EQ(files->Fragments().size(), 2u) << "a failed load keeps the library loaded before";
}

namespace {
// Saves a texture of the given size as a DDS file and returns its path in the wide form the
// handlers take. Six faces give kind 5, the kind the cache test expects of a cube; other counts
// give kind 3.
std::wstring WriteDDS(const std::string& name, unsigned width, unsigned height, unsigned faces)
{
    TextureAttributes attributes;
    attributes.width = width, attributes.height = height, attributes.faces = faces;
    attributes.kind = faces == 6 ? 5 : 3;
    const Nimbal::Objects::AutoPtr<ARenderTexture> texture = new ARenderTexture(attributes);
    const std::string path = ::testing::TempDir() + name;
    // Binary mode keeps bytes that look like line ends from being changed. The temporary stream
    // closes with this statement, so the returned path names a complete file.
    std::ofstream(path, std::ios::binary) << SaveTextureDDS(*texture);
    return Win::FromUtf8(path);
}
} // namespace

TEST_F(NimbalTest, ImageHandlerReadsDDSHeaders)
{
    const std::wstring flat = WriteDDS("handler-flat.dds", 64, 16, 1), cube = WriteDDS("handler-cube.dds", 8, 8, 6);
    // The explicit length of 8 keeps the zero bytes, at the first of which the literal would
    // otherwise end. With 40 more the file has 48 bytes, fewer than the 128 that the DDS signature
    // and header take.
    std::ofstream(::testing::TempDir() + "handler-short.dds", std::ios::binary) << std::string("DDS |\0\0\0", 8) + std::string(40, '\0');
    const AImageHandler* handler = Sys::ImageHandler();
    ASSERT_NE(handler, nullptr);
    ImageInformation info;
    ASSERT_TRUE(handler->GetImageInfo(flat, info));
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 16u);
    EXPECT_EQ(info.arraySize, 1u);
    ASSERT_TRUE(handler->GetImageInfo(cube, info));
    EXPECT_EQ(info.arraySize, 6u) << "a cube file is an array of six";
    EXPECT_FALSE(handler->GetImageInfo(Win::FromUtf8(::testing::TempDir() + "handler-short.dds"), info))
        << "a header cut short";
}

// A file texture keeps what its first acquisition asked for; later ones share it unchanged.
TEST_F(NimbalTest, FileTexturesKeepTheValuesOfTheirFirstAcquisition)
{
    const std::wstring flat = WriteDDS("cache-flat.dds", 64, 16, 1), cube = WriteDDS("cache-cube.dds", 8, 8, 6);
    ACreationParameters dx12(nullptr, UString::Intern(L"VirtualDeviceDx12"));
    AVirtualDevice* device = Sys::CreateVirtualDevice(dx12);
    ASSERT_NE(device, nullptr);
    ATextureCache* cache = device->TextureCache();
    // The request differs from the later one in resize method, LOD value and level count, so the
    // checks below can tell whose values the texture holds.
    ARenderTexture* texture = cache->Acquire(UString::Intern(flat), 2, 3, 12, 0, nullptr, 2);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->ResizeMethod(), 2);
    EXPECT_EQ(texture->LODValue(), 3);
    // Halving 64 down to 1 gives 64, 32, 16, 8, 4, 2, 1: seven levels, though twelve were asked
    // for.
    EXPECT_EQ(texture->LevelCount(), 7u) << "never past the full chain of 64 x 16";
    EXPECT_EQ(texture->EnvironmentMapType(), ARenderTexture::kNoEnvironmentMap);
    EXPECT_EQ(cache->Acquire(UString::Intern(flat), 1, -1, 1, 0, nullptr, 2), texture);
    EXPECT_EQ(texture->LevelCount(), 7u);

    ARenderTexture* sky = cache->AcquireEnvironmentMap(UString::Intern(cube), 4, 0, 0, nullptr, 2);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->Kind(), 5u);
    EXPECT_EQ(sky->EnvironmentMapType(), ARenderTexture::kCubeEnvironmentMap);
    EXPECT_EQ(sky->LODValue(), 4);
    // The flat path is already held as a plain texture. The cache has to tell the two uses apart,
    // or this call would hand back that texture with no environment type set.
    ARenderTexture* flatSky = cache->AcquireEnvironmentMap(UString::Intern(flat), 0, 0, 0, nullptr, 2);
    ASSERT_NE(flatSky, nullptr);
    EXPECT_NE(flatSky, texture) << "a path's environment map is a texture of its own";
    EXPECT_EQ(flatSky->EnvironmentMapType(), ARenderTexture::kFlatEnvironmentMap);

    std::vector<std::pair<std::wstring, bool>> held;
    for (const ATextureCache::FileTexture& file : cache->FileTextures())
        held.emplace_back(file.path, file.environment);
    // Both lists are sorted because the cache's own order is not part of the test. Three entries
    // also show that acquiring the flat path a second time added none.
    std::sort(held.begin(), held.end());
    std::vector<std::pair<std::wstring, bool>> expected{{flat, false}, {flat, true}, {cube, true}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(held, expected);
}

TEST(NimbalStates, ClonesCompareByDescriptionAndEditApart)
{
    ABlendState blend;
    blend.SetBlendEnable(0, true);
    blend.SrcBlend(0, kBlendSrcAlpha);
    AutoPtr<ABlendState> clone = blend.Clone();
    EXPECT_TRUE(clone->Equals(blend));
    // A count of 1 means the AutoPtr took over the clone's first reference. With 2 the clone would
    // never be freed.
    EXPECT_EQ(clone->RefCount(), 1);
    // Changes the clone alone. Were the description shared with the source, the two would still
    // compare equal afterwards.
    clone->WriteMask(0, 0x7);
    EXPECT_FALSE(clone->Equals(blend));
    // A target past the last is ignored, not written out of bounds.
    ABlendState other;
    // Eight is the first index past the targets, which run from 0 to 7. Equality with a fresh
    // state shows that neither call left a trace, and reading index 8 gives false.
    other.SetBlendEnable(8, true);
    other.DestBlend(100, kBlendOne);
    EXPECT_TRUE(other.Equals(ABlendState()));
    EXPECT_FALSE(other.BlendEnable(8));

    ADepthStencilState depth;
    AutoPtr<ADepthStencilState> depthClone = depth.Clone();
    depthClone->StencilFrontFaceOp(kStencilKeep, kStencilKeep, kStencilReplace, kCompareAlways);
    EXPECT_FALSE(depthClone->Equals(depth));
    ARasterizerState raster;
    AutoPtr<ARasterizerState> rasterClone = raster.Clone();
    EXPECT_TRUE(rasterClone->Equals(raster));
    // The clone turns unequal, so the default cull mode is something other than none.
    rasterClone->CullMode(kCullNone);
    EXPECT_FALSE(rasterClone->Equals(raster));
}

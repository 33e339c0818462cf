// The factory's services: compiled, realization and navigation-widget item lists, and the
// JSON geometry files.
#include "Factory/FactoryFixture.h"

#include "Materials/DMMaterialLibrary.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxGeometryTypes.h"
#include "host/GRxImageDesc.h"
#include "host/Testing.h"
#include "matlib/Testing.h"
#include "nimbal/Testing.h"
#include "vorandel/AssetInstance.h"
#include "win/Windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Nimbal::Objects::AutoPtr;

namespace {

class FactoryServicesTest : public FactoryTest {};

// Asking for an id makes no list yet; the list comes with the first item stored under it.
// StoreWidgetItem answers the item's position in its own list, so both lists count from 0, and -1
// stands for a refusal.
TEST_F(FactoryServicesTest, WidgetListsHoldTheirItemsUntilDeletedAndTheirIdsStartAgainAtZero)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    const int first = factory->NewWidgetListId();
    const int second = factory->NewWidgetListId();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    // Each AutoPtr holds one reference, so a count of 2 further down means exactly one more, the
    // list's, and 1 means that the list has let go.
    AutoPtr<GRxRenderItem> a = new GRxRenderItem, b = new GRxRenderItem, c = new GRxRenderItem;
    EXPECT_EQ(factory->StoreWidgetItem(first, a.get()), 0);
    EXPECT_EQ(factory->StoreWidgetItem(first, b.get()), 1);
    EXPECT_EQ(factory->StoreWidgetItem(second, c.get()), 0);
    EXPECT_EQ(factory->StoreWidgetItem(second, nullptr), -1);
    EXPECT_EQ(a->RefCount(), 2) << "the list holds a reference of its own";

    EXPECT_EQ(factory->FindWidgetItem(first, 1), b.get());
    EXPECT_EQ(factory->FindWidgetItem(second, 0), c.get());
    // Index 2 is one past the two items stored, -1 lies below the range, and 7 is a list that was
    // never asked for.
    for (auto [list, index] : {std::pair{first, 2}, std::pair{first, -1}, std::pair{7, 0}})
        EXPECT_EQ(factory->FindWidgetItem(list, index), nullptr) << "list " << list << " index " << index;

    factory->DeleteWidgetList(first);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 1);
    EXPECT_EQ(factory->FindWidgetItem(first, 0), nullptr);
    EXPECT_EQ(factory->NewWidgetListId(), 2) << "a list is left, so the counter goes on";
    factory->DeleteWidgetList(second);
    EXPECT_EQ(c->RefCount(), 1);
    // Id 2 was handed out above, but nothing was stored under it, so it does not count as a list
    // left. With the second list gone the counter goes back to 0.
    EXPECT_EQ(factory->NewWidgetListId(), 0);
}

TEST_F(FactoryServicesTest, ShutdownReleasesTheWidgetItemsLeft)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    factory->StoreWidgetItem(factory->NewWidgetListId(), item.get());
    // The factory object stays allocated after Shutdown, so the calls that follow check that it
    // still answers: a store is refused, and deleting a list that is gone does nothing.
    factory->Shutdown();
    EXPECT_EQ(item->RefCount(), 1);
    EXPECT_EQ(factory->StoreWidgetItem(0, item.get()), -1) << "no lists once shut down";
    factory->DeleteWidgetList(0);
}

// The factories share one counter, which begins at 1 where the widget ids begin at 0. It goes back
// only when no factory holds a list, so that an id still in use is not given to a second list.
TEST_F(FactoryServicesTest, ListIdsStayUniqueWhileAnyFactoryHoldsAList)
{
    GRxDMFactory* one = Start();
    GRxDMFactory* two = Start();
    ASSERT_TRUE(one && two);
    const int a = one->NewCRIList();
    const int b = two->NewCRIList();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    one->DeleteCRIList(a);
    EXPECT_EQ(one->GetCRIList(a), nullptr);
    const int c = one->NewCRIList();
    EXPECT_EQ(c, 3) << "the other factory still holds list 2";
    EXPECT_NE(two->GetCRIList(b), nullptr);
    one->DeleteCRIList(c);
    one->DeleteCRIList(c); // a second delete changes nothing
    two->DeleteCRIList(b);
    EXPECT_EQ(one->NewCRIList(), 1) << "no factory holds a list any more";

    // A deleted factory's lists count as gone.
    two->NewCRIList();
    // One still holds list 1 from the check above and two has just taken list 2. Deleting one
    // removes list 1, yet list 2 keeps the counter from going back, so the next id is 3.
    Delete(one);
    const int d = two->NewCRIList();
    EXPECT_EQ(d, 3);
    two->DeleteCRIList(2);
    two->DeleteCRIList(d);
    EXPECT_EQ(two->NewCRIList(), 1);
}

TEST_F(FactoryServicesTest, CompiledListsAreKeyedByFnv1aOfTheIdBytes)
{
    // FNV-1a xors each byte into the hash and then multiplies by a prime, for zero bytes too. The
    // result therefore depends on the width and byte order of the id, not on its number alone, and
    // the fixed values below pin both down.
    const GRxDMFactory::ListIdHash hash;
    EXPECT_EQ(hash(1), static_cast<std::size_t>(0xAD2ACA7747985764ull));
    EXPECT_EQ(hash(12345), static_cast<std::size_t>(0x37ED1A34E46A5D8Cull));
}

// Id -1 stands for the list the host has pushed, ids from 1 on for lists the factory made itself.
// The factory holds references to the items of its own lists but keeps only a pointer to the
// host's.
TEST_F(FactoryServicesTest, RealizationListsAndTheHostsPushedList)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMFactory::RenderItemList hosts;
    factory->PushRealizationList(nullptr);
    EXPECT_EQ(factory->GetRealizationList(-1), nullptr);
    factory->PushRealizationList(&hosts);
    EXPECT_EQ(factory->GetRealizationList(-1), &hosts);
    for (int id : {0, -2, 1})
        EXPECT_EQ(factory->GetRealizationList(id), nullptr) << id;
    // Compiled lists have no host entry: -1 finds nothing among them even while the host's list is
    // pushed.
    EXPECT_EQ(factory->GetCRIList(0), nullptr);
    EXPECT_EQ(factory->GetCRIList(-1), nullptr);

    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    // An unknown id is refused and not turned into a new list, and a refused item gets no
    // reference, as the count of 1 shows.
    EXPECT_FALSE(factory->AddToRealizationList(5, item.get()));
    EXPECT_FALSE(factory->AddToRealizationList(-1, item.get())) << "the host fills its own list";
    EXPECT_EQ(item->RefCount(), 1);
    const int id = factory->NewRealizationList();
    EXPECT_EQ(id, 1);
    EXPECT_FALSE(factory->AddToRealizationList(id, nullptr));
    EXPECT_TRUE(factory->AddToRealizationList(id, item.get()));
    EXPECT_EQ(item->RefCount(), 2);
    EXPECT_EQ(factory->GetRealizationList(id)->size(), 1u);

    factory->PopRealizationList();
    EXPECT_EQ(factory->GetRealizationList(-1), nullptr);
    factory->DeleteRealizationList(id);
    EXPECT_EQ(item->RefCount(), 1);
    EXPECT_EQ(factory->NewRealizationList(), 1) << "the map is empty again";

    // The factory's end leaves the host's list alone.
    hosts.emplace_back(item.get());
    // The item now has two references, the AutoPtr's and the one in hosts. Both must survive the
    // factory: deleting it may forget the pointer but must not clear the list.
    factory->PushRealizationList(&hosts);
    Delete(factory);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(item->RefCount(), 2);
}

// A started factory and a scratch folder for geometry files and thumbnails.
class LibraryFilesTest : public FactoryTest {
protected:
    // The folder name joins the test's name and a random number, so that tests run at the same
    // time in several processes do not write into each other's folder.
    void SetUp() override
    {
        FactoryTest::SetUp();
        m_folder = std::filesystem::temp_directory_path() /
                   ("nimbal-jsongeometry-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_folder);
        // Start may give null. It is not checked here, so the tests that use the factory assert it
        // first.
        m_factory = Start();
    }
    void TearDown() override
    {
        FactoryTest::TearDown();
        std::filesystem::remove_all(m_folder);
    }
    std::wstring Path(const std::string& name) const { return Win::FromUtf8((m_folder / name).string()); }
    std::wstring Write(const std::string& name, const std::string& text) const
    {
        // Binary mode keeps the bytes as given, which the size limits tested below depend on. The
        // stream is a temporary, so the file is closed at the end of this statement, before anyone
        // reads it.
        std::ofstream(m_folder / name, std::ios::binary) << text;
        return Path(name);
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(m_folder / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path m_folder;
    GRxDMFactory* m_factory = nullptr;
};

// The material library loads once a process, on the platform script of that moment: a test of
// what it loads runs only in a process of its own, as CTest runs them.
bool LibraryLoadedBefore()
{
    GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::InstancePtr(false);
    return library && library->IsLoaded();
}

// Prints one point and one pair as "(1 2 3) / (1 2)", and no geometry at all as " /". Streams
// print six significant digits, so equal texts mean equal values only to that precision.
std::string Text(const std::vector<GRxPoint3f>& positions, const std::vector<GRxTexCoord2>& uvs)
{
    std::ostringstream text;
    for (const auto& p : positions)
        text << "(" << p.x << " " << p.y << " " << p.z << ")";
    text << " /";
    for (const auto& uv : uvs)
        text << " (" << uv.u << " " << uv.v << ")";
    return text.str();
}

TEST_F(LibraryFilesTest, SavedTextIsTheUnformattedObject)
{
    ASSERT_NE(m_factory, nullptr);
    // The points are flattened into one row of numbers: two points give six, one pair gives two.
    // The fractions are exact in binary, so the expected text does not depend on how many digits
    // are written.
    EXPECT_TRUE(m_factory->SaveJSonGeometry(Path("mesh.json"), {{0, 1.5f, -2}, {3, 4, 5}}, {{0.25f, 1}}));
    EXPECT_EQ(Read("mesh.json"), R"({"Vertices":{"Positions":[0,1.5,-2,3,4,5],"UVs":[0.25,1]}})");
    EXPECT_TRUE(m_factory->SaveJSonGeometry(Path("empty.json"), {}, {}));
    EXPECT_EQ(Read("empty.json"), R"({"Vertices":{"Positions":[],"UVs":[]}})");
}

TEST_F(LibraryFilesTest, ARoundTripGivesTheSameFloats)
{
    ASSERT_NE(m_factory, nullptr);
    // The values strain the text form: 3.4e38 is close to the largest float, 1/3 has no finite
    // decimal, and -0.0 prints as -0, so the comparison of texts also notices a lost sign, which
    // == on floats would not.
    const std::vector<GRxPoint3f> positions = {{0.1f, -1e-30f, 3.4e38f}, {1.0f / 3.0f, 7, -0.0f}};
    const std::vector<GRxTexCoord2> uvs = {{0.7f, 1e-7f}, {2, 3}};
    ASSERT_TRUE(m_factory->SaveJSonGeometry(Path("round.json"), positions, uvs));
    std::vector<GRxPoint3f> readPositions;
    std::vector<GRxTexCoord2> readUVs;
    ASSERT_TRUE(m_factory->LoadJSonGeometry(Path("round.json"), readPositions, readUVs));
    EXPECT_EQ(Text(readPositions, readUVs), Text(positions, uvs));
    ASSERT_EQ(readPositions.size(), 2u);
    EXPECT_EQ(readPositions[0].x, 0.1f);
    EXPECT_EQ(readPositions[0].z, 3.4e38f);
    EXPECT_EQ(readUVs[0].v, 1e-7f);
}

TEST_F(LibraryFilesTest, WhatCannotBeSavedAnswersFalseAndWritesNothing)
{
    ASSERT_NE(m_factory, nullptr);
    EXPECT_FALSE(m_factory->SaveJSonGeometry(Path("missing/folder/mesh.json"), {{1, 2, 3}}, {{0, 0}}));
    EXPECT_FALSE(m_factory->SaveJSonGeometry(L"", {{1, 2, 3}}, {{0, 0}}));
    // JSON has no way to write NaN or infinity. One stands among the positions and the other among
    // the UVs, so both vectors have to be looked at, and neither refusal may leave a file.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(m_factory->SaveJSonGeometry(Path("nan.json"), {{1, nan, 3}}, {{0, 0}}));
    EXPECT_FALSE(m_factory->SaveJSonGeometry(Path("inf.json"), {{1, 2, 3}}, {{inf, 0}}));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "nan.json"));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "inf.json"));
}

struct LoadCase {
    const char* name;
    const char* text;
    bool accepted;
    const char* read; // the geometry read, as Text() prints it
};
// GoogleTest finds this function through the type's namespace and prints the parameter with it.
// Without it the struct would be shown as raw bytes, pointers included, which change from run to
// run.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// The loader walks objects in order. A key names Positions or UVs when it is a prefix of that word
// in any case, positions being tried first. An object under another key is walked in turn, while a
// number or an array there ends the level. A load is accepted only when both positions and UVs
// were found.
class JSonLoadTest : public LibraryFilesTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(JSonLoadTest, ReadsWhatTheFileHoldsOrNothing)
{
    const LoadCase& c = GetParam();
    ASSERT_NE(m_factory, nullptr);
    // Already filled: a load appends, and a refused one leaves the vectors as they were.
    std::vector<GRxPoint3f> positions = {{9, 9, 9}};
    std::vector<GRxTexCoord2> uvs = {{9, 9}};
    EXPECT_EQ(m_factory->LoadJSonGeometry(Write("case.json", c.text), positions, uvs), c.accepted) << c.text;
    // What is left after removing the filler is what the load appended. A load that replaced the
    // contents would lose its own first point here and fail the comparison.
    positions.erase(positions.begin());
    uvs.erase(uvs.begin());
    EXPECT_EQ(Text(positions, uvs), c.read) << c.text;
}

// Wraps one object in depth others: Nested(1) is {"a":{"P":[1,2,3],"U":[4,5]}}. P and U are found
// as prefixes.
std::string Nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += R"({"a":)";
    text += R"({"P":[1,2,3],"U":[4,5]})";
    for (int i = 0; i < depth; ++i)
        text += "}";
    return text;
}

// The two depths lie on either side of the parser's nesting limit. The strings live at namespace
// scope because LoadCase stores only their c_str() pointers, and temporaries would be gone before
// the tests run.
const std::string kDeep = Nested(900), kTooDeep = Nested(1100);

// In the nested-array case 1, 2 and 3 are read past the text, the boolean and the null. The inner
// array then ends that array, so 4, 5 and 6 are dropped, but the UVs after it still count. 1e999
// is too large for a double, -1e39 only for a float, whose range ends near 3.4e38; both refuse the
// whole file. The names become part of the test names, so they have to be plain letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Files, JSonLoadTest,
    ::testing::Values(
        LoadCase{"Written", R"({"Vertices":{"Positions":[1,2,3],"UVs":[0.5,1]}})", true, "(1 2 3) / (0.5 1)"},
        LoadCase{"KeysArePrefixesInAnyCase", R"({"v":{"POS":[1,2,3,4,5,6],"uv":[1,2]}})", true,
                 "(1 2 3)(4 5 6) / (1 2)"},
        LoadCase{"AnEmptyKeyNamesThePositions", R"({"":[1,2,3],"UVs":[1,2]})", true, "(1 2 3) / (1 2)"},
        LoadCase{"ALongerKeyEndsTheLevel", R"({"PositionsX":[1,2,3],"UVs":[1,2]})", false, " /"},
        LoadCase{"PositionsWithoutCoordinates", R"({"Positions":[1,2,3]})", false, " /"},
        LoadCase{"TrailingIncompleteTuplesAreDropped", R"({"Positions":[1,2,3,4],"UVs":[1,2,3]})", true,
                 "(1 2 3) / (1 2)"},
        LoadCase{"OtherValuesAreSkippedAndANestedArrayStops",
                 R"({"Positions":[1,"x",true,null,2,3,[7,8,9],4,5,6],"UVs":[1,2]})", true, "(1 2 3) / (1 2)"},
        LoadCase{"AValueThatIsNoArrayEndsTheLevel", R"({"Vertices":{"n":1,"Positions":[1,2,3],"UVs":[1,2]}})", false,
                 " /"},
        LoadCase{"NestedObjectsAreWalkedInOrder", R"({"a":{"Positions":[1,2,3]},"b":{"UVs":[1,2]}})", true,
                 "(1 2 3) / (1 2)"},
        LoadCase{"RootArray", R"([1,2,3])", false, " /"},
        LoadCase{"Malformed", R"({"Positions":[1,2,3],"UVs":[1,2])", false, " /"},
        LoadCase{"NotJSon", "\x01\xff garbage", false, " /"},
        LoadCase{"Infinite", R"({"Positions":[1,2,1e999],"UVs":[1,2]})", false, " /"},
        LoadCase{"BeyondFloat", R"({"Positions":[1,2,3],"UVs":[-1e39,2]})", false, " /"},
        LoadCase{"DeepButWithinTheParsersLimit", kDeep.c_str(), true, "(1 2 3) / (4 5)"},
        LoadCase{"TooDeep", kTooDeep.c_str(), false, " /"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryFilesTest, FilesOfOneByteToFiveMebibytesAreRead)
{
    ASSERT_NE(m_factory, nullptr);
    const std::string json = R"({"Positions":[1,2,3],"UVs":[1,2]})";
    const std::size_t limit = 5u * 1024 * 1024;
    std::vector<GRxPoint3f> positions;
    std::vector<GRxTexCoord2> uvs;
    // The 33 bytes of JSON are padded with spaces, which JSON allows after the root, to exactly
    // 5,242,880 bytes. The next file is one space longer and is refused for its size alone.
    EXPECT_TRUE(m_factory->LoadJSonGeometry(Write("limit.json", json + std::string(limit - json.size(), ' ')), positions, uvs));
    EXPECT_FALSE(m_factory->LoadJSonGeometry(Write("over.json", json + std::string(limit + 1 - json.size(), ' ')),
                                             positions, uvs));
    EXPECT_FALSE(m_factory->LoadJSonGeometry(Write("empty.json", ""), positions, uvs));
    EXPECT_FALSE(m_factory->LoadJSonGeometry(Path("absent.json"), positions, uvs));
    EXPECT_FALSE(m_factory->LoadJSonGeometry(L"", positions, uvs));
    EXPECT_FALSE(m_factory->LoadDQxGeometry(Path("limit.json"), positions, uvs));
    // One point means that only the first load appended anything; the five refused ones left the
    // vector alone.
    EXPECT_EQ(positions.size(), 1u);
}

TEST_F(LibraryFilesTest, WithoutTheMaterialLibraryNothingIsReadOrWritten)
{
    if (LibraryLoadedBefore())
        GTEST_SKIP() << "the library was loaded earlier in this process";
    // SetUp has started the factory already. The setting still takes effect because the library is
    // loaded on first use, which here is the load below.
    MatLib::Testing::Settings().libraryLoads = false;
    ASSERT_NE(m_factory, nullptr);
    std::vector<GRxPoint3f> positions;
    std::vector<GRxTexCoord2> uvs;
    EXPECT_FALSE(m_factory->LoadJSonGeometry(Write("mesh.json", R"({"Positions":[1,2,3],"UVs":[1,2]})"), positions, uvs));
    EXPECT_FALSE(m_factory->SaveJSonGeometry(Path("saved.json"), {{1, 2, 3}}, {{1, 2}}));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "saved.json"));
}

TEST_F(FactoryServicesTest, TheHostsSupportSettingAllowsTheMaterialLibrary)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->CorvaneLibAllowed());
    // The same started factory changes its answer, so the host's setting is read at the call and
    // not kept from Start.
    Host::Testing::Settings().nimbalSupport = 0;
    EXPECT_FALSE(factory->CorvaneLibAllowed());
}

TEST_F(FactoryServicesTest, BelowFeatureLevel30TheLibraryFallsBack)
{
    Nimbal::Testing::Settings().featureLevel = 21;
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    // Fallback is switched off by hand first, so that the true found below can only come from
    // CorvaneLibAvailable.
    GRxDMMaterialLibrary::Acquire(factory->GetVirtualDevice())->Fallback(false);
    EXPECT_TRUE(factory->CorvaneLibAvailable());
    EXPECT_TRUE(GRxDMMaterialLibrary::InstancePtr(false)->Fallback());
}

TEST_F(FactoryServicesTest, TranslationsOfAnotherFallbackAreReleased)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    vorandel::platform::assets::AssetRecord record;
    record.identifier = L"{0A1B2C3D-0000-4000-8000-0000000000F1}";
    record.schemaName = L"GenericSchema";
    auto* asset = new vorandel::platform::assets::IAssetInstance(std::move(record));
    UTxGUID guid;
    ASSERT_TRUE(guid.SetFromName(L"{0A1B2C3D-0000-4000-8000-0000000000F1}"));
    ASSERT_NE(GetCorvaneMaterialEffectInstance(factory, asset, &guid, false, 0, false), nullptr);
    GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::InstancePtr(false);
    const std::size_t cached = library->CachedAssetCount();
    // At least one translation must be cached here, or the zero at the end would prove nothing.
    ASSERT_GE(cached, 1u);
    factory->CheckCorvaneCachedEI();
    EXPECT_EQ(library->CachedAssetCount(), cached) << "translated without fallback, as the host asks";
    // The cached translations were made without fallback. Once the host asks for another level
    // they no longer fit, and the next check drops them all.
    Host::Testing::Settings().nimbalFallbackLevel = 2;
    factory->CheckCorvaneCachedEI();
    EXPECT_EQ(library->CachedAssetCount(), 0u);
    asset->Release();
}

// A 2 by 1 BMP file of 24 bits, its pixels blue then red.
std::string TwoPixelBmp()
{
    // 54 bytes of headers and 8 of pixels make 62. The row holds 2 x 3 = 6 bytes and is padded to
    // 8, since BMP rows end on a multiple of four bytes.
    std::string bytes = {'B', 'M'};
    // Appends the lowest size bytes of the value, lowest first: put(62, 4) gives 3E 00 00 00.
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(14 + 40 + 8, 4), put(0, 4), put(14 + 40, 4);
    put(40, 4), put(2, 4), put(1, 4), put(1, 2), put(24, 2), put(0, 4), put(8, 4), put(2835, 4), put(2835, 4), put(0, 4),
        put(0, 4);
    // The length is given because the text contains zero bytes; without it the string would end
    // after the first FF.
    bytes += std::string("\xFF\x00\x00\x00\x00\xFF\x00\x00", 8);
    return bytes;
}

// A held asset of the library, as its translations keep them.
class HeldAsset : public DMMaterialAsset {
public:
    explicit HeldAsset(vorandel::platform::assets::AssetRecord record) : m_asset(new vorandel::platform::assets::IAssetInstance(std::move(record))) {}
    ~HeldAsset() override { m_asset->Release(); }
    const vorandel::platform::assets::IAssetInstance* Asset() const override { return m_asset; }

private:
    vorandel::platform::assets::IAssetInstance* m_asset;
};

vorandel::platform::assets::AssetRecord Appearance(const wchar_t* id, const wchar_t* name, const wchar_t* thumbnail = L"")
{
    vorandel::platform::assets::AssetRecord record;
    record.identifier = id;
    record.displayName = name;
    record.thumbnail = thumbnail;
    return record;
}

TEST_F(LibraryFilesTest, AssetsAreFoundByDisplayNameHeldOnesFirstAndShowTheirThumbnails)
{
    ASSERT_NE(m_factory, nullptr);
    if (LibraryLoadedBefore())
        GTEST_SKIP() << "the library was loaded earlier in this process";
    Host::Testing::Settings().corvaneFolder = Win::FromUtf8(m_folder.string() + "/");
    std::filesystem::create_directories(m_folder / "assetlibrary_base.dqm" / "thumbs");
    Write("assetlibrary_base.dqm/thumbs/oak.bmp", TwoPixelBmp());
    auto& assets = MatLib::Testing::Settings().libraryAssets;
    // A1 and A3 share a name to show which one wins. The list must be in place before
    // CorvaneLibAvailable, which loads the library.
    assets = {Appearance(L"A1", L"Oak", L"thumbs\\oak.bmp"), Appearance(L"A2", L"Steel"), Appearance(L"A3", L"Oak")};
    assets[1].category = L"other";
    ASSERT_TRUE(m_factory->CorvaneLibAvailable());
    GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::InstancePtr(false);
    library->ThumbnailFolder().clear();
    // The key is neither the asset's id nor its name: the search goes by the display name, so
    // Steel gives H1 although A2 has that name too.
    library->Assets()[L"held"] = new HeldAsset(Appearance(L"H1", L"Steel"));

    EXPECT_EQ(m_factory->GetCorvaneAssetID(L"Steel", L"en-US"), L"H1") << "the held assets are searched first";
    EXPECT_EQ(m_factory->GetCorvaneAssetID(L"Oak", L"en-US"), L"A1") << "the first match in library order";
    EXPECT_EQ(m_factory->GetCorvaneAssetID(L"Pine", L"en-US"), L"");
    EXPECT_EQ(m_factory->GetCorvaneAssetUIName(L"  A2 ", L"en-US"), L"Steel") << "the id's padding is not part of it";
    EXPECT_EQ(m_factory->GetCorvaneAssetUIName(L"A9", L"en-US"), L"");

    HBITMAP thumbnail = m_factory->GetCorvaneMaterialThumbnail(L"A1");
    ASSERT_NE(thumbnail, nullptr);
    BITMAP info{};
    ASSERT_EQ(GetObjectW(thumbnail, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 2);
    EXPECT_EQ(info.bmHeight, 1);
    ASSERT_NE(info.bmBits, nullptr);
    EXPECT_EQ(static_cast<const unsigned char*>(info.bmBits)[0], 0xFF) << "blue first, as the file has it";
    DeleteObject(thumbnail);
    EXPECT_EQ(m_factory->GetCorvaneMaterialThumbnail(L"A2"), nullptr) << "no thumbnail";
    EXPECT_EQ(m_factory->GetCorvaneMaterialThumbnail(L"A9"), nullptr);
    // The library lives on after the test, so the asset put in by hand is taken out again.
    library->ReleaseCachedAssets();
}

TEST_F(LibraryFilesTest, EnvironmentThumbnailsByFolderOrByTheHostsEnvironmentName)
{
    ASSERT_NE(m_factory, nullptr);
    std::filesystem::create_directories(m_folder / "mine");
    std::filesystem::create_directories(m_folder / "ibl" / "Sky");
    // The bytes are a BMP although the name says PNG: the picture is recognised by its contents,
    // not by its extension.
    Write("mine/Thumbnail.png", TwoPixelBmp());
    Write("ibl/Sky/Thumbnail.png", TwoPixelBmp());
    Host::Testing::Settings().iblEnvironmentFolder = Win::FromUtf8(m_folder.string() + "/ibl/");
    for (const std::wstring& name : {Path("mine"), std::wstring(L"Sky")}) {
        HBITMAP thumbnail = m_factory->GetIblEnvironmentThumbnail(name);
        EXPECT_NE(thumbnail, nullptr) << Win::ToUtf8(name);
        if (thumbnail)
            DeleteObject(thumbnail);
    }
    EXPECT_EQ(m_factory->GetIblEnvironmentThumbnail(L"Dusk"), nullptr);
}

TEST_F(LibraryFilesTest, ImageDescriptionsComeFromTheGraphicsSystemsImageHandler)
{
    GRxImageDesc desc;
    const std::wstring bmp = Write("sky.bmp", TwoPixelBmp());
    ASSERT_TRUE(GRxDMFactory::GetIBLImageDesc(bmp, desc));
    EXPECT_EQ(desc.width, 2u);
    EXPECT_EQ(desc.height, 1u);
    EXPECT_EQ(desc.bitsPerPixel, 24u);
    EXPECT_EQ(desc.size, TwoPixelBmp().size());
    // Width 7 is a mark: if it is still there at the end, no refused call wrote to the
    // description.
    GRxImageDesc untouched;
    untouched.width = 7;
    EXPECT_FALSE(GRxDMFactory::GetIBLImageDesc(Write("notes.txt", "not an image, but long enough to read a header"), untouched));
    EXPECT_FALSE(GRxDMFactory::GetIBLImageDesc(Path("absent.exr"), untouched));
    // The file is the one that succeeded above, so this refusal comes from the missing image
    // handler alone.
    Nimbal::Testing::Settings().noImageHandler = true;
    EXPECT_FALSE(GRxDMFactory::GetIBLImageDesc(bmp, untouched));
    EXPECT_EQ(untouched.width, 7u);
}

} // namespace

// Line-style definitions and the style-graph cache: hashes from the definition's bytes in
// memory order, one graph per hash, what the line-style cache is asked for, and a definition
// whose file is missing.
#include "RenderItems/GRxDMLineStyleManager.h"

#include "host/Testing.h"
#include "nimbal/StyleGraphs.h"
#include "nimbal/Testing.h"
#include "testkit/Platform.h"

#include <gtest/gtest.h>

#include <cstring>

using Nimbal::Objects::UString;

namespace {
// h = h * 33 + byte, over the bytes of each value as they lie in memory.
std::uint32_t Step(std::uint32_t h, const void* data, std::size_t size)
{
    // Read as unsigned so that a byte above 127 is added as it is and not as a negative number.
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        h = h * 33u + bytes[i];
    // Overflow wraps modulo 2^32. From h = 0, the bytes 1 and 2 give 1 and then 1 * 33 + 2 = 35.
    return h;
}

std::uint32_t ExpectedHash(const UString* name, float scale, bool screen, float weight, GRxColor colour)
{
    // Without a name the hash starts from 0 and the name step is left out; with one it starts from
    // 5381. From 0, leading zero bytes change nothing: scale 1.0f lies in little-endian memory as
    // 00 00 80 3F and gives 0, 0, 128, then 128 * 33 + 63 = 4287.
    std::uint32_t h = 0;
    if (name)
        h = Step(5381u, &name, sizeof(name));
    h = Step(h, &scale, 4);
    // Brought to exactly one byte of 0 or 1, so neither padding nor the size of a bool enters the
    // hash.
    const unsigned char flag = screen ? 1 : 0;
    h = Step(h, &flag, 1);
    h = Step(h, &weight, 4);
    // Copied into an array so that the 16 bytes are certain to be r, g, b, a without gaps.
    const float channels[4] = {colour.r, colour.g, colour.b, colour.a};
    return Step(h, channels, 16);
}

// A manager of the test's own, destroyed with it: the process-wide one lives on.
class OwnManager : public GRxDMLineStyleManager {};

class LineStyleTest : public testing::Test {
protected:
    // Runs before each test, after m_manager is constructed. The tests assert exact totals of
    // acquisitions, so these must start from zero.
    void SetUp() override { Platform::Testing::ResetAll(); }
    // A new fixture object is made for each test, so the graph cache starts empty and the first
    // request is a miss.
    OwnManager m_manager;
};
} // namespace

TEST_F(LineStyleTest, HashesFollowTheDefinitionsBytesInMemoryOrder)
{
    // The hash covers the bytes of the name's pointer and not its characters. Both sides therefore
    // need the same interned string, and the expected values have to be computed at run time.
    const UString* dashed = UString::Intern(L"DASHED");
    const struct {
        const char* name;
        GRxDMLineStyleDefinition definition;
        std::uint32_t expected;
    } cases[] = {
        {"defaults", GRxDMLineStyleDefinition(), ExpectedHash(dashed, 1.0f, false, 1.0f, {0, 0, 0, 1})},
        {"screen space, scaled", GRxDMLineStyleDefinition(dashed, 2.5f, true, 0.5f, {1, 0.5f, 0.25f, 1}),
         ExpectedHash(dashed, 2.5f, true, 0.5f, {1, 0.5f, 0.25f, 1})},
        {"no name", GRxDMLineStyleDefinition(nullptr, 1.0f, false, 1.0f, {0, 0, 0, 1}),
         ExpectedHash(nullptr, 1.0f, false, 1.0f, {0, 0, 0, 1})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.definition.HashCode(), c.expected) << c.name;
    EXPECT_EQ(GRxDMLineStyleDefinition().GetLineStyleName(), dashed);
}

TEST_F(LineStyleTest, EachDistinctDefinitionGetsOneGraphAndRepeatsHitTheCache)
{
    ASSERT_NE(GRxDMLineStyleManager::InstancePtr(), nullptr);
    EXPECT_EQ(GRxDMLineStyleManager::InstancePtr(), GRxDMLineStyleManager::InstancePtr());
    // The process-wide manager is compared for its folder but asked for no graph. The requests go
    // to the test's own manager.
    EXPECT_EQ(GRxDMLineStyleManager::InstancePtr()->Folder(), m_manager.Folder());
    GRxDMLineStyleManager* manager = &m_manager;
    const UString* dashed = UString::Intern(L"DASHED");
    // The three definitions after this one each change a single field: weight, colour or the
    // screen flag. 3.25 is exact in binary, so the scales can be compared with == below.
    const GRxDMLineStyleDefinition model(dashed, 3.25f, false, 1.0f, {0, 0, 0, 1});
    const GRxDMLineStyleDefinition heavier(dashed, 3.25f, false, 2.0f, {0, 0, 0, 1});
    const GRxDMLineStyleDefinition red(dashed, 3.25f, false, 1.0f, {1, 0, 0, 1});
    const GRxDMLineStyleDefinition screen(dashed, 3.25f, true, 1.0f, {0, 0, 0, 1});

    Nimbal::Graphics::StyleGraph* graph = manager->AcquireStyleGraph(model);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->Graph(), Nimbal::Graphics::StyleGraphs::ModelSymbolizationGraph());
    EXPECT_TRUE(graph->GetBool(Nimbal::Graphics::StyleParameters::GetEffectInstFromStroke()));
    // The cast gives null both for a missing object and for one of another type, so the check that
    // follows covers both.
    auto* stroke = dynamic_cast<Nimbal::Graphics::LineStroke*>(
        graph->GetObject(Nimbal::Graphics::StyleParameters::LineStroke()));
    ASSERT_NE(stroke, nullptr);
    EXPECT_EQ(stroke->LineColor(), 0xFF8080FFu);
    auto* style = dynamic_cast<Nimbal::Graphics::LineStyle*>(
        graph->GetObject(Nimbal::Graphics::StyleParameters::LineStyle()));
    ASSERT_NE(style, nullptr);
    EXPECT_FALSE(style->Text().empty()) << "the DASHED file beside the library was read";

    auto acquisitions = Nimbal::Testing::LineStyleAcquisitions();
    ASSERT_EQ(acquisitions.size(), 1u);
    // Folder and name are joined with nothing between them, so Folder() has to end in its own
    // separator.
    EXPECT_EQ(acquisitions[0].path, manager->Folder() + L"DASHED") << "the name as it is, no extension";
    EXPECT_EQ(acquisitions[0].scaleX, 3.25);
    EXPECT_EQ(acquisitions[0].scaleY, 3.25);
    EXPECT_EQ(acquisitions[0].wrapMode, 2);
    EXPECT_FALSE(acquisitions[0].screenSpace);
    EXPECT_FALSE(acquisitions[0].flag);

    EXPECT_EQ(manager->AcquireStyleGraph(model), graph);
    // A copy at another address must find the same graph, since the key comes from the
    // definition's values.
    EXPECT_EQ(manager->AcquireStyleGraph(GRxDMLineStyleDefinition(model)), graph);
    EXPECT_EQ(Nimbal::Testing::LineStyleAcquisitions().size(), 1u) << "a cache hit asks the line-style cache nothing";

    Nimbal::Graphics::StyleGraph* others[] = {manager->AcquireStyleGraph(heavier), manager->AcquireStyleGraph(red),
                                              manager->AcquireStyleGraph(screen)};
    for (Nimbal::Graphics::StyleGraph* other : others) {
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other, graph) << "weight and colour are part of the key";
    }
    EXPECT_NE(others[0], others[1]);
    // The screen flag selects the graph the style is built on; the first definition, with the flag
    // off, got the model graph.
    EXPECT_EQ(others[2]->Graph(), Nimbal::Graphics::StyleGraphs::ScreenSymbolizationGraph());
    // One request for the first definition and three for the others; the two repeats added none.
    // The list is fetched anew because `acquisitions` is an earlier snapshot.
    EXPECT_EQ(Nimbal::Testing::LineStyleAcquisitions().size(), 4u);
    EXPECT_EQ(Nimbal::Testing::StyleFragmentAcquisitions(), 4);
}

TEST_F(LineStyleTest, ADefinitionNamingAMissingFileGetsNoGraphAndALogLine)
{
    GRxDMLineStyleManager* manager = &m_manager;
    const GRxDMLineStyleDefinition missing(UString::Intern(L"NO_SUCH_STYLE"), 1.0f, false, 1.0f, {0, 0, 0, 1});
    EXPECT_EQ(manager->AcquireStyleGraph(missing), nullptr);
    bool logged = false;
    // Both texts must be in the same line; two separate lines holding one each would not count.
    for (const std::string& line : Host::Testing::DebugLines())
        logged |= line.find("NO_SUCH_STYLE") != std::string::npos && line.find("not found") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(manager->AcquireStyleGraph(missing), nullptr) << "failures are not cached";
    // Each failed call asked the line-style cache again, so a file that appears later can still be
    // found.
    EXPECT_EQ(Nimbal::Testing::LineStyleAcquisitions().size(), 2u);
}

// The ID buffer and its draw target: identifiers drawn as colours, read back and enumerated.
#include "Factory/FactoryFixture.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMidbuffer.h"

#include "host/GRxCamera.h"
#include "nimbal/Testing.h"
#include "win/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Counts the calls for each identifier. Since a pixel gives one call, the counts are numbers of
// pixels, and an entry for id 0 would show that background was reported.
struct Collector : GRxIDBufferCallback {
    std::map<unsigned, int> counts;
    void OnID(unsigned id) override { ++counts[id]; }
};

class IDBufferTest : public FactoryTest {
protected:
    // The ID target goes first, because it refers to both the wrapped target and the buffer. All
    // three are gone before the base class ends the factory.
    void TearDown() override
    {
        m_idTarget.reset();
        m_target.reset();
        m_buffer.reset();
        FactoryTest::TearDown();
    }
    // A 40 x 30 buffer with the host's draw target wrapping the library's, one unit a pixel.
    bool Begin(int width = 40, int height = 30, unsigned largestTarget = 16384)
    {
        Nimbal::Testing::Settings().maxTargetSize = largestTarget;
        GRxDMFactory* factory = Start();
        if (!factory)
            return false;
        m_buffer.reset(static_cast<GRxDMIDBuffer*>(factory->CreateIDBuffer()));
        if (!m_buffer->Begin(nullptr, CSize(width, height), 32, 0))
            return false;
        m_target.reset(static_cast<GRxDMDrawTarget*>(factory->CreateDrawTarget()));
        m_idTarget.reset(static_cast<GRxDMIDBufferDrawTarget*>(factory->CreateIDBufferDrawTarget()));
        // The ID target draws through the wrapped one, so it gets it before Attach.
        m_idTarget->SetTarget(m_target.get());
        if (!m_idTarget->Attach(m_buffer.get()))
            return false;
        GRxDirectCamera camera;
        // With one unit a pixel, the centre of column x lies at x + 0.5 and that of picture row r
        // at height - r - 0.5: row 5 of 30 is at 24.5.
        camera.SetFieldOfView(0.0, width, 0.0, height);
        m_idTarget->SetCamera(camera);
        // All four channels are 0, so a pixel that nothing was drawn on reads back as id 0, which
        // means no identifier.
        m_idTarget->SetBackgroundColor({0.0f, 0.0f, 0.0f, 0.0f});
        return true;
    }
    // Two horizontal lines: id1 on picture row 5 from x 2 to 11, id2 on row 20 from 10 to 29.
    void DrawTwo(unsigned id1, unsigned id2)
    {
        // Both end pixels are drawn, so the lines cover 10 and 20 pixels, the counts that the
        // enumeration tests expect.
        m_idTarget->SetCurrentID(id1);
        m_idTarget->DrawLine({2.5, 24.5, 0.0}, {11.5, 24.5, 0.0}, nullptr);
        m_idTarget->SetCurrentID(id2);
        m_idTarget->DrawLine({10.5, 9.5, 0.0}, {29.5, 9.5, 0.0}, nullptr);
    }

    std::unique_ptr<GRxDMIDBuffer> m_buffer;
    std::unique_ptr<GRxDMDrawTarget> m_target;
    std::unique_ptr<GRxDMIDBufferDrawTarget> m_idTarget;
};

TEST_F(IDBufferTest, AnIdentifierIsDrawnAsItsColourAndReadBackWithoutItsTopByte)
{
    ASSERT_TRUE(Begin());
    // The lowest byte becomes red, the next green, then blue, and the top byte alpha: 0x78 = 120,
    // 0x56 = 86, 0x34 = 52, 0x12 = 18. The read-back drops alpha, so GetID answers 0x345678 while
    // GetCurrentID still has all 32 bits.
    EXPECT_TRUE(m_idTarget->SetCurrentID(0x12345678u));
    EXPECT_EQ(m_idTarget->GetCurrentID(), 0x12345678u);
    const GRxColor colour = m_target->GetColor();
    EXPECT_FLOAT_EQ(colour.r, 120.0f / 255.0f);
    EXPECT_FLOAT_EQ(colour.g, 86.0f / 255.0f);
    EXPECT_FLOAT_EQ(colour.b, 52.0f / 255.0f);
    EXPECT_FLOAT_EQ(colour.a, 18.0f / 255.0f);

    m_idTarget->BeginDraw();
    m_idTarget->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    DrawTwo(0x12345678u, 0x00ABCDEFu);
    m_idTarget->EndDraw(); // a single tile is read back here
    // Picture row 5 is DIB row 24 counted from the bottom.
    EXPECT_EQ(m_buffer->GetID(2, 24), 0x345678u);
    EXPECT_EQ(m_buffer->GetID(11, 24), 0x345678u);
    EXPECT_EQ(m_buffer->GetID(12, 24), 0u);
    EXPECT_EQ(m_buffer->GetID(20, 9), 0xABCDEFu);
    EXPECT_EQ(m_buffer->GetID(20, 10), 0u);
}

TEST_F(IDBufferTest, EnumerateIDsReportsEveryPixelWithAnIdentifier)
{
    ASSERT_TRUE(Begin());
    m_idTarget->BeginDraw();
    m_idTarget->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    DrawTwo(0x000102u, 0x00FF0001u);
    m_idTarget->EndDraw();
    Collector collector;
    EXPECT_TRUE(m_idTarget->EnumerateIDs(&collector));
    // The other 1170 of the 1200 pixels are background and must not appear.
    EXPECT_EQ(collector.counts, (std::map<unsigned, int>{{0x000102u, 10}, {0xFF0001u, 20}}));
}

TEST_F(IDBufferTest, ATiledBufferReadsEveryTileBack)
{
    ASSERT_TRUE(Begin(40, 30, 16));
    // Targets of 16 pixels cut 40 columns into 3 and 30 rows into 2.
    ASSERT_EQ(m_idTarget->GetNumberOfTiles(), 6);
    m_idTarget->BeginDraw();
    for (int tile = 0; tile < m_idTarget->GetNumberOfTiles(); ++tile) {
        m_idTarget->BeginTile(tile);
        m_idTarget->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        // The whole scene is drawn for every tile, and each keeps only its own part. Unchanged
        // totals of 10 and 20 show that no pixel is lost or counted twice, though the longer line
        // crosses a seam.
        DrawTwo(0x000102u, 0x00FF0001u);
        m_idTarget->EndTile(tile);
    }
    m_idTarget->EndDraw();
    Collector collector;
    m_buffer->EnumerateIDs(&collector);
    EXPECT_EQ(collector.counts, (std::map<unsigned, int>{{0x000102u, 10}, {0xFF0001u, 20}}));
    EXPECT_EQ(m_buffer->GetID(29, 9), 0xFF0001u) << "across the tiles' seams";
}

TEST_F(IDBufferTest, PixelsOutsideTheBufferAnswerNoId)
{
    ASSERT_TRUE(Begin());
    m_idTarget->BeginDraw();
    m_idTarget->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    DrawTwo(1, 2);
    m_idTarget->EndDraw();
    for (auto [x, y] : {std::pair{-1, 0}, {40, 0}, {0, -1}, {0, 30}, {-100000, 100000}})
        EXPECT_EQ(m_buffer->GetID(x, y), 0u) << "(" << x << ", " << y << ")";
    CRect extent;
    m_buffer->GetCurrentTileExtent(extent);
    EXPECT_EQ(extent, CRect(0, 0, 40, 30)) << "a single tile's extent is the buffer's";
}

TEST_F(IDBufferTest, BeginMakesAtLeastOnePixelAndRefusesWhatItCannotHold)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<GRxIDBuffer> buffer(factory->CreateIDBuffer());
    auto* own = static_cast<GRxDMIDBuffer*>(buffer.get());
    EXPECT_FALSE(buffer->Begin(nullptr, CSize(8, 8), 24, 0)) << "the read-back writes 32-bit pixels only";
    EXPECT_GE(Trace::Count("host.UTxResult.PostWindowsError"), 1);
    // 70000 x 70000 x 4 bytes are 19.6 billion, far past the 4.29 billion that a 32-bit size field
    // can hold.
    EXPECT_FALSE(buffer->Begin(nullptr, CSize(70000, 70000), 32, 0)) << "more bytes than a BMP can count";
    EXPECT_FALSE(buffer->IsBegun());
    // The refusals above leave the buffer usable. Sizes of 0 and -5 are both raised to 1.
    ASSERT_TRUE(buffer->Begin(nullptr, CSize(0, -5), 32, 0));
    EXPECT_EQ(own->Width(), 1);
    EXPECT_EQ(own->Height(), 1);
    EXPECT_EQ(buffer->GetDeviceType(), GRxDevice::kIDBuffer);
    EXPECT_TRUE(buffer->Begin(nullptr, CSize(50, 50), 32, 0)) << "begun already: true at once";
    // The second size was ignored: a begun buffer keeps the one it has.
    EXPECT_EQ(own->Width(), 1);
}

TEST_F(IDBufferTest, TheHostsValueAndObjectAreKeptAndDrawingForwards)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<GRxIDBufferDrawTarget> target(factory->CreateIDBufferDrawTarget());
    int object = 0;
    target->SetIDBufferValue(7);
    EXPECT_TRUE(target->SetIDBufferObject(&object));
    EXPECT_TRUE(target->IsIDBufferDrawTarget());
    auto* own = static_cast<GRxDMIDBufferDrawTarget*>(target.get());
    EXPECT_EQ(own->HostValue(), 7u);
    EXPECT_EQ(own->HostObject(), &object);
    // Without a wrapped target: neutral answers, and nothing breaks.
    EXPECT_TRUE(target->SetCurrentID(5));
    EXPECT_EQ(target->GetDevice(), nullptr);
    Collector collector;
    EXPECT_TRUE(target->EnumerateIDs(&collector));
    target->FlushCachedMesh();
}

TEST_F(IDBufferTest, SaveBMPWritesTheIdentifiers)
{
    ASSERT_TRUE(Begin(8, 4));
    m_idTarget->BeginDraw();
    m_idTarget->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    // Red gets 0x0C, green 0x0B and blue 0x0A. As a BMP stores blue first, the file shows the
    // identifier's bytes from the highest of the three down.
    m_idTarget->SetCurrentID(0x0A0B0Cu);
    m_idTarget->DrawLine({0.5, 0.5, 0.0}, {7.5, 0.5, 0.0}, nullptr);
    m_idTarget->EndDraw();
    const std::string path = "/tmp/nimbal-idbuffer-" + std::to_string(::getpid()) + ".bmp";
    ASSERT_TRUE(m_buffer->SaveBMP(Win::FromUtf8(path).c_str()));
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    // 54 bytes of headers, then 8 x 4 pixels of 4 bytes, 182 in all.
    ASSERT_EQ(bytes.size(), 54u + 8 * 4 * 4);
    // The bottom row comes first: blue, green, red of the identifier's colour and a 0.
    EXPECT_EQ(bytes[54], 0x0A);
    EXPECT_EQ(bytes[55], 0x0B);
    EXPECT_EQ(bytes[56], 0x0C);
    EXPECT_EQ(bytes[57], 0x00);
}

} // namespace

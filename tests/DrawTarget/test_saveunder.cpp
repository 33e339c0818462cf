// The draw target's save-under regions, its device targets and its diagnostics text.
#include "DrawTarget/DrawTargetFixture.h"

#include "Factory/DMdriversettings.h"
#include "Factory/DMidbuffer.h"
#include "Factory/DMoffscreen.h"
#include "Factory/DMregion.h"

#include "host/GRxDriverSettings.h"
#include "host/Testing.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SaveUnderTest : public DrawnPictureTest {
protected:
    // Returns the target's pixels by value, so two calls can be compared with == and a difference
    // in a single pixel fails the test.
    std::vector<std::uint32_t> Pixels() const { return m_display->PresentableTarget()->PixelsRGBA(); }
};

TEST_F(SaveUnderTest, RestoreBringsBackWhatWasUnderTheTransientDrawing)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    target->DrawLine({-6.0, 0.0, 0.0}, {6.0, 0.0, 0.0}, nullptr);
    target->FlushCachedMesh();
    // The green line is flushed before this snapshot and before Save, so it belongs to what
    // Restore has to bring back. Were it still cached, the comparison at the end would mix its
    // arrival with the removal of the red line.
    const auto before = Pixels();
    // The comparison after Restore covers the whole target, so this rectangle has to contain every
    // pixel the red line changes.
    const int handle = target->Save(2, CRect(0, 0, 64, 48));
    ASSERT_EQ(handle, 0);
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    target->DrawLine({0.0, -5.0, 0.0}, {0.0, 5.0, 0.0}, nullptr);
    target->FlushCachedMesh();
    ASSERT_NE(Pixels(), before) << "the transient line was drawn";
    EXPECT_TRUE(target->Restore(handle, 2));
    EXPECT_EQ(Pixels(), before);
    // Restoring does not use up the handle: the same one serves three more calls, one for each
    // other way to name the place. Here the result alone is checked, not the pixels.
    EXPECT_TRUE(target->Restore(handle, 2, CRect(1, 2, 3, 4)));
    EXPECT_TRUE(target->Restore(handle, 2, CPoint(1, 2), 3, 4));
    EXPECT_TRUE(target->Restore(handle, 2, ZqGePoint3d{1.0, 2.0, 0.0}, 3, 4));
    target->EndDraw();
}

TEST_F(SaveUnderTest, HandlesAreReusedAndReleasedSafely)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Save(2, CRect(0, 0, 10, 10)), 0);
    // No Release comes between the two saves, yet the handle is 0 again and the list stays at one
    // entry. A second Save therefore replaces what the first one kept, and a caller can't hold
    // both.
    EXPECT_EQ(target->Save(2, CPoint(5, 20), 10, 10), 0) << "the second save reuses region 0";
    EXPECT_EQ(target->SaveUnderRegions().size(), 1u);
    // Handles outside the list are ignored: with one region, neither 5 nor -1 may remove or add an
    // entry.
    target->Release(5);
    target->Release(-1);
    EXPECT_EQ(target->SaveUnderRegions().size(), 1u);
    // With one region the valid index is 0, so 1 is the first handle past the end and -1 is what a
    // failed Save returns.
    for (int bad : {-1, 1, 5})
        EXPECT_FALSE(target->Restore(bad, 2)) << "handle " << bad;
    target->Release(0);
    EXPECT_FALSE(target->Restore(0, 2)) << "a released handle";
    EXPECT_EQ(target->Save(2, ZqGePoint3d{0.0, 0.0, 0.0}, 4, 4), 0) << "the empty entry is reused";
    // Without a handle, Release empties the list itself, whereas Release(0) leaves an entry that
    // the next Save takes up again.
    target->Release();
    EXPECT_TRUE(target->SaveUnderRegions().empty());
    target->EndDraw();
}

TEST_F(SaveUnderTest, SaveNeedsADisplayThatCanCopyItsTarget)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    auto* factory = static_cast<GRxDMFactory*>(target->GetFactory());
    std::unique_ptr<GRxOffScreen> offScreen(factory->CreateOffScreen());
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 8), 0));
    ASSERT_TRUE(target->Attach(offScreen.get()));
    EXPECT_EQ(target->Save(2, CRect(0, 0, 4, 4)), -1) << "an off-screen device has no save-under";
    EXPECT_EQ(target->Save(2, ZqGePoint3d{}, 4, 4), -1);
    // The display goes back on before the saves below, and before offScreen is destroyed at the
    // end of the scope, so the target isn't left attached to a deleted device.
    ASSERT_TRUE(target->Attach(m_display));
    // A point whose region cannot save gives its handle back.
    m_display->ReleaseSurfaces();
    EXPECT_EQ(target->Save(2, ZqGePoint3d{}, 4, 4), -1);
    target->EndDraw();
}

TEST_F(SaveUnderTest, BuffersAreTheAttachedDevicesTargets)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // These checks compare pointers: the draw target has to hand out the device's own surfaces,
    // not copies, and follow each Attach without a Begin.
    EXPECT_EQ(target->GetBackBuffer(), m_display->PresentableTarget());
    EXPECT_EQ(target->GetDepthBuffer(), m_display->DepthTarget());
    auto* factory = static_cast<GRxDMFactory*>(target->GetFactory());
    std::unique_ptr<GRxDMOffScreen> offScreen(static_cast<GRxDMOffScreen*>(factory->CreateOffScreen()));
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 8), 0));
    ASSERT_TRUE(target->Attach(offScreen.get()));
    EXPECT_EQ(target->GetBackBuffer(), offScreen->ColourTarget());
    EXPECT_EQ(target->GetDepthBuffer(), offScreen->DepthTarget());
    std::unique_ptr<GRxDMIDBuffer> buffer(static_cast<GRxDMIDBuffer*>(factory->CreateIDBuffer()));
    ASSERT_TRUE(buffer->Begin(nullptr, CSize(8, 8), 32, 0));
    ASSERT_TRUE(target->Attach(buffer.get()));
    EXPECT_EQ(target->GetBackBuffer(), buffer->ColourTarget());
    EXPECT_EQ(target->GetDepthBuffer(), buffer->DepthTarget());
    // The off-screen device and the ID buffer are locals that die with this scope, so the display
    // is attached again first.
    ASSERT_TRUE(target->Attach(m_display));
}

TEST_F(SaveUnderTest, TheHiddenLineDepthStencilComesBackAfterAnotherIsBound)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    Nimbal::Devices::AVirtualDevice* device = target->VirtualDevice();
    Nimbal::Devices::ATarget* depth = device->DepthTarget();
    ASSERT_EQ(depth, m_display->DepthTarget());
    // The depth target has to be cached while it is still bound; after the null binding below
    // there would be nothing to bring back.
    target->CacheDepthStencilForHiddenLine();
    Nimbal::Devices::ATarget* colour = device->RenderTarget(0);
    // The same colour target is bound again with no depth target, so the restore has to put back
    // the depth and leave slot 0 alone.
    device->SetRenderTargets(&colour, 1, nullptr);
    target->RestoreDepthStencilForHiddenLine();
    EXPECT_EQ(device->DepthTarget(), depth);
    EXPECT_EQ(device->RenderTarget(0), colour);
}

TEST_F(SaveUnderTest, DetailedDiagnosticsListBuildMachineAddInsReportAndLog)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto& script = Host::Testing::Settings();
    script.buildInfo = L"Build 7";
    script.systemBitAndGBInfo = L"64-bit, 32 GB";
    script.driverLog = L"log line";
    // The report is read from the driver settings instead of being spelled out, so this test fixes
    // its place in the text and not its wording.
    const std::wstring report = target->GetDriverSettings()->GetSystemReport();
    // Taken before any add-in is listed: the machine line is then followed directly by the report,
    // with no empty add-in heading.
    const std::wstring without = target->GetDiagnostics(true).GetString();
    EXPECT_EQ(without, L"\r\nCalbrix Version:\r\n\r\nBuild 7\r\n64-bit, 32 GB\r\n" + report +
                           L"\r\n\r\nGraphics driver log information:\r\nlog line");
    // Add-in names are UTF-8 bytes that must come out as wide characters: the pair C3 A9 becomes
    // the single character U+00E9.
    script.loadedAddIns = {"Gears", "Caf\xC3\xA9"};
    const std::wstring with = target->GetDiagnostics(true).GetString();
    EXPECT_NE(with.find(L"\r\n64-bit, 32 GB\r\n\r\n\r\nLoaded Calbrix Add-Ins:\r\n\r\nGears\r\nCaf\u00E9\r\n" + report),
              std::wstring::npos)
        << Win::ToUtf8(with);
}

TEST_F(SaveUnderTest, ShortDiagnosticsNameTheRendererAndItsWorkarounds)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto& script = Host::Testing::Settings();
    // The renderer id picks the entry in both workaround tables, so the values are stored at index
    // 4. The text shows them in lower-case hexadecimal, and the swap type in decimal.
    script.rendererId = 4;
    script.workarounds[4] = 0x1F;
    script.workarounds2[4] = 0x200;
    script.swapType = 2;
    script.rendererSettingName = L"Renderer";
    script.rendererSettingValue = L"Hardware";
    GRxDriverSettings* settings = target->GetDriverSettings();
    ASSERT_NE(settings, nullptr);
    std::wstring expected;
    const std::wstring parts[3] = {
        settings->GetDriverDescription(), settings->GetRendererDescription(),
        settings->GetDefaultFeatureLevelDescription() ? settings->GetDefaultFeatureLevelDescription() : L""};
    // An empty part drops its separator as well. Parts "A", "B", "C" give "A\B\C" and a line
    // break, while an empty third part leaves "A\B\" with the next line's text right behind it.
    for (int i = 0; i < 3; ++i)
        if (!parts[i].empty())
            expected += parts[i] + (i < 2 ? L"\\" : L"\r\n");
    expected += L"Renderer = Hardware\r\nWorkarounds = 0x1f\r\nWorkarounds2 = 0x200\r\nSwapType = 2\r\n";
    EXPECT_EQ(std::wstring(target->GetDiagnostics(false).GetString()), expected);

    // The label and its equals sign take 11 characters, so 400 more make 411, well past the limit
    // of 250. The distance to the next label counts everything between, a line ending included.
    script.rendererSettingValue = std::wstring(400, L'x');
    const std::wstring longLine = target->GetDiagnostics(false).GetString();
    const std::size_t at = longLine.find(L"Renderer = ");
    ASSERT_NE(at, std::wstring::npos);
    EXPECT_EQ(longLine.find(L"Workarounds", at) - at, 250u) << "a formatted line stops at 250 characters";

    // The value is still 400 characters long; the empty name alone suppresses the line.
    script.rendererSettingName.clear();
    const std::wstring plain = target->GetDiagnostics(false).GetString();
    EXPECT_EQ(plain.find(L"Renderer = "), std::wstring::npos) << "no setting, no line";
}

TEST_F(SaveUnderTest, MultisampledNextGenerationTargetsOfOneVendorAreNotSaved)
{
    for (auto [vendor, expected] : {std::pair{0x1002u, -1}, {0x10DEu, 0}}) {
        // Each round starts from a reset platform, so the window, the adapter and the host
        // settings have to be made again before anything is attached.
        Platform::Testing::ResetAll();
        m_window = Win::Testing::CreateTestWindow(L"View", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Win::Testing::SetClientSize(m_window, 64, 48);
        Nimbal::Testing::Settings().adapters = {{L"Adapter", vendor}};
        Host::Testing::Settings().featureLevel = 3; // multisampling only in the quality mode
        Host::Testing::Settings().multiSamplePreference = 2;
        // The multisample level is static state that outlasts a factory. It is reset after the
        // settings are changed and before Attached, so that this round's settings decide it.
        GRxDriverSettings::ResetNimbalMultiSampleLevel();
        GRxDMDrawTarget* target = Attached();
        ASSERT_NE(target, nullptr);
        // Both conditions are asserted for each vendor, so the differing results of Save, -1 and
        // then 0, come from the vendor alone.
        ASSERT_TRUE(target->VirtualDevice()->IsNextGen());
        ASSERT_EQ(m_display->PresentableTarget()->SampleCount(), 4u);
        EXPECT_EQ(target->Save(2, CRect(0, 0, 8, 8)), expected) << "vendor " << vendor;
        // The factory is fetched while the target still exists. Targets and displays go next and
        // the factory last, because they were made with it. Delete also takes it off the fixture's
        // list, so TearDown doesn't delete it twice.
        auto* factory = static_cast<GRxDMFactory*>(target->GetFactory());
        m_targets.clear();
        m_displays.clear();
        Delete(factory);
    }
}

} // namespace

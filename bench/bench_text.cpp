// Glyphs per second of a paragraph (10,000 characters; --size sets the count) of Latin
// words, on the fixed test font, with the device discarding the draws:
//  - fill: a new style's glyph cache filled for the paragraph (each distinct character
//    measured, rasterised and made a texture once, every other one a cache lookup);
//  - cold draw: the same fill, then the paragraph drawn as 3D text glyph by glyph;
//  - warm draw: the paragraph drawn with every glyph already cached.
#include "BenchMain.h"
#include "BenchView.h"

#include "ImagesAndText/DMtextstyle.h"

#include "nimbal/Testing.h"
#include "win/Testing.h"

#include <memory>
#include <string>

namespace {

struct Scene : BenchView {
    std::unique_ptr<GRxDMFontManager> fonts{factory ? new GRxDMFontManager(factory.get()) : nullptr};
};

Scene& TheScene()
{
    Win::Testing::SetFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    static Scene scene;
    Nimbal::Testing::Settings().discardDraws = true;
    return scene;
}

CString Paragraph(std::int64_t characters)
{
    static const std::wstring words =
        L"The quick brown fox jumps over the lazy dog; 0123456789 SPHINX OF BLACK QUARTZ, JUDGE MY VOW! ";
    std::wstring text;
    while (static_cast<std::int64_t>(text.size()) < characters)
        text += words;
    text.resize(static_cast<std::size_t>(characters));
    return CString(std::move(text));
}

GRxDMTextStyle* NewStyle(Scene& scene)
{
    const int index = scene.fonts->AddTextStyle(GRxTextStyleTemplate(L"DejaVu Sans", 0.5, kTextureText));
    return static_cast<GRxDMTextStyle*>(scene.fonts->GetTextStyle(index));
}

enum class Run { kFill, kColdDraw, kWarmDraw };

void Paragraphs(benchmark::State& state, Run run)
{
    Scene& scene = TheScene();
    if (!scene.ready || !scene.fonts) {
        state.SkipWithError("no draw target");
        return;
    }
    const CString text = Paragraph(state.range(0));
    GRxDMTextStyle* warm = NewStyle(scene);
    if (!warm->PrepareGlyphs(text)) {
        state.SkipWithError("the paragraph's glyphs were not built");
        return;
    }
    GRxDrawTarget& target = *scene.target;
    for (auto _ : state) {
        GRxDMTextStyle* style = warm;
        if (run != Run::kWarmDraw) {
            state.PauseTiming();
            scene.fonts->Clear();
            style = NewStyle(scene);
            state.ResumeTiming();
        }
        if (run == Run::kFill) {
            benchmark::DoNotOptimize(style->PrepareGlyphs(text));
            continue;
        }
        target.BeginDraw();
        target.SetTextStyle(style);
        target.DrawText3D(text);
        target.SetTextStyle(nullptr);
        target.EndDraw();
        if (run != Run::kWarmDraw) {
            state.PauseTiming();
            warm = nullptr;
            state.ResumeTiming();
        }
    }
    if (run != Run::kWarmDraw)
        scene.fonts->Clear();
    state.SetItemsProcessed(state.iterations() * state.range(0)); // glyphs
}

void BM_FillGlyphCacheCold(benchmark::State& state) { Paragraphs(state, Run::kFill); }
void BM_DrawParagraphCold(benchmark::State& state) { Paragraphs(state, Run::kColdDraw); }
void BM_DrawParagraphWarm(benchmark::State& state) { Paragraphs(state, Run::kWarmDraw); }

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t characters : BenchMain::Sizes({10000})) {
        benchmark::RegisterBenchmark("BM_FillGlyphCacheCold", BM_FillGlyphCacheCold)->Arg(characters)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DrawParagraphCold", BM_DrawParagraphCold)->Arg(characters)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DrawParagraphWarm", BM_DrawParagraphWarm)->Arg(characters)->Unit(benchmark::kMillisecond);
    }
    BenchMain::Anchor("BM_DrawParagraphCold", "BM_DrawParagraphWarm");
}

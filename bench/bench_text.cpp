// Glyphs per second of a paragraph (10,000 characters; --size sets the count) of Latin
// words, on the fixed test font, with the device discarding the draws:
//  - fill: a new style's glyph cache filled for the paragraph (each distinct character
//    measured, rasterised and made a texture once, every other one a cache lookup);
//  - cold draw: the same fill, then the paragraph drawn as 3D text glyph by glyph;
//  - warm draw: the paragraph drawn with every glyph already cached.
// And a line of text drawn, Latin or shaped Arabic, its glyphs cached (a hundred lines a
// frame), beside the least a shaped line costs: shaping the same string in the same font file
// with the shaping library, plus one textured quad of vertex bytes written a glyph.
#include "BenchMain.h"
#include "BenchView.h"

#include "ImagesAndText/DMtextstyle.h"

#include "nimbal/Testing.h"
#include "win/Testing.h"

#include <hb.h>

#include <cstring>
#include <memory>
#include <vector>
#include <string>

namespace {

struct Scene : BenchView {
    std::unique_ptr<GRxDMFontManager> fonts{factory ? new GRxDMFontManager(factory.get()) : nullptr};
};

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

Scene& TheScene()
{
    Win::Testing::SetFontFile(kFontFile);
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

const std::wstring kLatinLine = L"The quick brown fox jumps over the lazy dog";
const std::wstring kArabicLine = L"\x0646\x0635 \x0639\x0631\x0628\x064A \x0645\x0634\x0643\x0644";
constexpr int kLinesPerFrame = 100;
constexpr unsigned kShapedText = 0x1000; // the second push word that asks for shaping

void DrawLines(benchmark::State& state, const std::wstring& line, bool shaped)
{
    Scene& scene = TheScene();
    if (!scene.ready || !scene.fonts) {
        state.SkipWithError("no draw target");
        return;
    }
    const CString text(line);
    GRxDMTextStyle* style = NewStyle(scene);
    if (!style->PrepareGlyphs(text)) {
        state.SkipWithError("the line's glyphs were not built");
        return;
    }
    GRxDrawTarget& target = *scene.target;
    for (auto _ : state) {
        target.BeginDraw();
        target.SetTextStyle(style);
        if (shaped)
            target.Push(0, kShapedText);
        for (int n = 0; n < kLinesPerFrame; ++n)
            target.DrawText3D(text);
        if (shaped)
            target.Pop(nullptr);
        target.SetTextStyle(nullptr);
        target.EndDraw();
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerFrame); // lines
    state.counters["characters"] = static_cast<double>(line.size());
}

void BM_DrawLatinLine(benchmark::State& state) { DrawLines(state, kLatinLine, false); }
void BM_DrawArabicLine(benchmark::State& state) { DrawLines(state, kArabicLine, true); }

// The anchor: the line shaped, then a quad of position and texture coordinate per glyph.
void ShapeAndQuads(benchmark::State& state, const std::wstring& line)
{
    hb_blob_t* blob = hb_blob_create_from_file(kFontFile);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    hb_buffer_t* buffer = hb_buffer_create();
    std::vector<std::uint32_t> codes(line.begin(), line.end());
    std::vector<float> quads(codes.size() * 4 * 5 + 20);
    std::size_t glyphs = 0;
    for (auto _ : state) {
        for (int n = 0; n < kLinesPerFrame; ++n) {
            hb_buffer_clear_contents(buffer);
            hb_buffer_add_utf32(buffer, codes.data(), static_cast<int>(codes.size()), 0, static_cast<int>(codes.size()));
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(font, buffer, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
            const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
            float pen = 0.0f,* out = quads.data();
            for (unsigned g = 0; g < count && g < codes.size() + 1; ++g, out += 20) {
                const float x = pen + static_cast<float>(positions[g].x_offset), w = 64.0f, h = 64.0f;
                const float u = static_cast<float>(infos[g].codepoint % 16) / 16.0f, v = 0.0f;
                const float quad[20] = {x, 0, 0, u, v, x + w, 0, 0, u + 0.0625f, v,
                                        x, h, 0, u, v + 0.0625f, x + w, h, 0, u + 0.0625f, v + 0.0625f};
                std::memcpy(out, quad, sizeof quad);
                pen += static_cast<float>(positions[g].x_advance);
            }
            glyphs = count;
            benchmark::DoNotOptimize(quads.data());
            benchmark::ClobberMemory();
        }
    }
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    state.SetItemsProcessed(state.iterations() * kLinesPerFrame);
    state.counters["glyphs"] = static_cast<double>(glyphs);
}

void BM_ShapeLatinAndQuads(benchmark::State& state) { ShapeAndQuads(state, kLatinLine); }
void BM_ShapeArabicAndQuads(benchmark::State& state) { ShapeAndQuads(state, kArabicLine); }

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t characters : BenchMain::Sizes({10000})) {
        benchmark::RegisterBenchmark("BM_FillGlyphCacheCold", BM_FillGlyphCacheCold)->Arg(characters)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DrawParagraphCold", BM_DrawParagraphCold)->Arg(characters)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DrawParagraphWarm", BM_DrawParagraphWarm)->Arg(characters)->Unit(benchmark::kMillisecond);
    }
    BenchMain::Anchor("BM_DrawParagraphCold", "BM_DrawParagraphWarm");
    for (auto [name, run] : {std::pair<const char*, void (*)(benchmark::State&)>{"BM_DrawLatinLine", BM_DrawLatinLine},
                             {"BM_ShapeLatinAndQuads", BM_ShapeLatinAndQuads},
                             {"BM_DrawArabicLine", BM_DrawArabicLine},
                             {"BM_ShapeArabicAndQuads", BM_ShapeArabicAndQuads}})
        benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMicrosecond);
    BenchMain::Anchor("BM_DrawLatinLine", "BM_ShapeLatinAndQuads");
    BenchMain::Anchor("BM_DrawArabicLine", "BM_ShapeArabicAndQuads");
}

// The stand-in device's effect compiler: preprocessing, parameters, entry points, techniques,
// the vertex format of VS_INPUT and the cache of compiled effects.
#include "nimbal/Devices.h"
#include "testkit/Platform.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFColor4;
using Nimbal::Objects::kVFNormal;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTexCoord;

namespace {

// Interning gives equal names the same pointer, so the tests can compare the result directly with
// parameter and effect names.
const UString* N(const std::string& name) { return UString::Intern(Win::FromUtf8(name)); }

// A folder of its own per test for the effect files it writes.
class EffectCompilerTest : public ::testing::Test {
protected:
    // Each test gets an empty folder and a cache of its own. The error effect is registered before
    // any compile, so a failure can be recognised by its pointer.
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and a random number keep runs that share the temporary folder from
        // writing into each other's files.
        m_folder = std::filesystem::temp_directory_path() /
                   ("nimbal-effectcompiler-" + std::string(info->name()) + "-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        m_cache.ErrorEffect(m_error.get());
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_folder);
        Platform::Testing::ResetAll();
    }

    std::wstring Write(const std::string& name, const std::string& text) const
    {
        const std::filesystem::path path = m_folder / name;
        // Names such as "lib/common.fxh" contain a folder, which has to exist before the stream
        // can open the file.
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before anything compiles it. Binary mode writes the newlines as given.
        std::ofstream(path, std::ios::binary) << text;
        return Win::FromUtf8(path.string());
    }

    // A whole effect file compiled under its path as key.
    IRenderEffect* Compile(const std::wstring& path, std::initializer_list<ShaderMacro> macros = {},
                           const char* technique = nullptr)
    {
        // The macros are copied into a vector to get the pointer and count that Acquire takes. A
        // null key makes the path name the effect, so a test that needs a new compile must change
        // the path, the technique or the macros.
        const std::vector<ShaderMacro> list(macros);
        return m_cache.Acquire(nullptr, path, technique ? N(technique) : nullptr, list.data(),
                               static_cast<unsigned>(list.size()), nullptr);
    }

    // The tests use stage 1 for the vertex stage and stage 3 for the pixel stage. The order of the
    // entry points is kept, because it is part of what a case describes.
    static ShaderSourceFile Stage(const std::wstring& path, unsigned stage, std::initializer_list<const char*> entries)
    {
        ShaderSourceFile source;
        source.kind = ShaderSourceFile::StageSource;
        source.path = path;
        source.stage = stage;
        for (const char* entry : entries)
            source.entryPoints.push_back(N(entry));
        return source;
    }

    // Calls the overload of Acquire for separate stages. It has a numeric key, which stays 0
    // unless a test is about caching. An empty source list is passed on with a count of 0.
    IRenderEffect* CompileStages(const std::vector<ShaderSourceFile>& sources, unsigned key = 0,
                                 std::initializer_list<ShaderMacro> macros = {})
    {
        const std::vector<ShaderMacro> list(macros);
        return m_cache.Acquire(sources.data(), static_cast<unsigned>(sources.size()), list.data(),
                               static_cast<unsigned>(list.size()), key, nullptr);
    }

    // A set loses order and would hide a duplicate. Tests that care about either collect the names
    // in a vector instead.
    static std::set<std::string> ParameterNames(const IRenderEffect* effect)
    {
        std::set<std::string> names;
        for (const ParameterDecl& decl : effect->Parameters())
            names.insert(decl.name->Utf8());
        return names;
    }

    std::filesystem::path m_folder;
    AEffectCache m_cache;
    // Stands for a failed compile. The tests compare against its address, since a failure
    // otherwise returns an effect like any other.
    AutoPtr<IRenderEffect> m_error = new IRenderEffect(UString::Intern(L"TestErrorEffect"));
};

// The technique calls VS, which kFunctions defines, so the tests append the two together. They
// form the valid rest of a file whose first part is under test.
const char* const kTechnique = "technique10 Main { pass P0 { SetVertexShader(CompileShader(vs_4_0, VS())); } }\n";
const char* const kFunctions = "float4 VS(float4 p : POSITION) : SV_Position { return p; }\n"
                               "float4 PS(float4 p : SV_Position) : SV_Target { return float4(1, 1, 1, 1); }\n";

} // namespace

TEST_F(EffectCompilerTest, ParametersKeepTheirKindsAndDefaultsInFileOrder)
{
    // Declares 17 variables, of which 15 count as parameters: the static one and the uint are left
    // out. The two inside the cbuffer count like those at file level.
    const std::wstring path = Write("params.fx", std::string("float4 Colour = {0.25, -0.5, 1.5f, 1};\n"
                                                             "float Amount = -2.5;\n"
                                                             "float2 Size = {0.00390625, 0.125};\n"
                                                             "float3 Direction = {1, 0, -1};\n"
                                                             "float4x4 World : WORLD = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};\n"
                                                             "matrix View;\n"
                                                             "int Mode = 7;\n"
                                                             "bool Enabled = true;\n"
                                                             "bool Disabled = false;\n"
                                                             "Texture2D Picture;\n"
                                                             "TextureCube Cube;\n"
                                                             "SamplerState Sampler;\n"
                                                             "static const float Hidden = 3;\n"
                                                             "uniform float Uniform = 4;\n"
                                                             "uint NotAParameterKind = 5;\n"
                                                             "cbuffer PerFrame { float Time = 0.5; int Frame; };\n") +
                                                 kFunctions + kTechnique);
    IRenderEffect* effect = Compile(path);
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(effect, m_error.get());

    // View and Frame have no initialiser and default to zeros, 16 of them for the matrix. Booleans
    // and integers are kept as floats, so true is 1.0 and Mode is 7.0. Textures and samplers list
    // no defaults here.
    const struct {
        const char* name;
        ParamKind kind;
        std::vector<float> defaults;
    } expected[] = {
        {"Colour", ParamKind::Float4, {0.25f, -0.5f, 1.5f, 1.0f}},
        {"Amount", ParamKind::Float, {-2.5f}},
        {"Size", ParamKind::Float2, {0.00390625f, 0.125f}},
        {"Direction", ParamKind::Float3, {1.0f, 0.0f, -1.0f}},
        {"World", ParamKind::Matrix, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}},
        {"View", ParamKind::Matrix, std::vector<float>(16, 0.0f)},
        {"Mode", ParamKind::Int, {7.0f}},
        {"Enabled", ParamKind::Bool, {1.0f}},
        {"Disabled", ParamKind::Bool, {0.0f}},
        {"Picture", ParamKind::Texture, {}},
        {"Cube", ParamKind::Texture, {}},
        {"Sampler", ParamKind::Sampler, {}},
        {"Uniform", ParamKind::Float, {4.0f}},
        {"Time", ParamKind::Float, {0.5f}},
        {"Frame", ParamKind::Int, {0.0f}},
    };
    const std::vector<ParameterDecl>& parameters = effect->Parameters();
    ASSERT_EQ(parameters.size(), std::size(expected)) << "static and unknown kinds are no parameters";
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        // Both sides are interned, so comparing pointers compares the names. Going by index also
        // checks that the order is that of the file.
        EXPECT_EQ(parameters[i].name, N(expected[i].name));
        EXPECT_EQ(parameters[i].kind, expected[i].kind);
        // Only the components listed in the table are compared, so the empty lists of the textures
        // and the sampler check nothing here.
        for (std::size_t k = 0; k < expected[i].defaults.size(); ++k)
            EXPECT_FLOAT_EQ(parameters[i].defaults[k], expected[i].defaults[k]) << "component " << k;
    }
    // The map holds the parameter index of each texture. Counting from Colour at 0, Picture is 9
    // and Cube is 10; the sampler at 11 is not in it.
    EXPECT_EQ(effect->TextureIndexMap(), (std::vector<int>{9, 10}));

    // An instance starts from the defaults.
    AutoPtr<EffectInstance> instance = effect->NewInstance();
    // Both variables start at values other than the defaults, so a getter that returned true
    // without writing would be noticed.
    std::int32_t mode = 0;
    bool enabled = false;
    EXPECT_TRUE(instance->GetInt(effect->ParameterIndex(N("Mode")), mode));
    EXPECT_EQ(mode, 7);
    EXPECT_TRUE(instance->GetBool(effect->ParameterIndex(N("Enabled")), enabled));
    EXPECT_TRUE(enabled);
}

// A default beyond the int range, in an int or in any other kind's first entry, is clamped
// in a new instance: converting it unchecked is undefined.
TEST_F(EffectCompilerTest, DefaultsBeyondTheIntRangeAreClampedInInstances)
{
    // 3e10 lies above INT_MAX, which is 2147483647, and 1e39 is beyond even the range of a float.
    // 7.9 is in range and loses its fraction, giving 7. Far covers a float parameter whose first
    // entry is too large for an int.
    const std::wstring path = Write("big.fx", std::string("int Big = 3e10;\nint Low = -3e10;\nint Huge = 1e39;\n"
                                                          "int Near = 7.9;\nfloat4 Far = {3.4e10, 1};\n") +
                                                  kFunctions + kTechnique);
    IRenderEffect* effect = Compile(path);
    ASSERT_NE(effect, m_error.get());
    // The defaults are turned into instance values here, so this line must already succeed with
    // the oversized numbers.
    AutoPtr<EffectInstance> instance = effect->NewInstance();
    const struct {
        const char* name;
        std::int32_t expected;
    } cases[] = {{"Big", INT_MAX}, {"Low", INT_MIN}, {"Huge", INT_MAX}, {"Near", 7}};
    for (const auto& c : cases) {
        std::int32_t value = 0;
        EXPECT_TRUE(instance->GetInt(effect->ParameterIndex(N(c.name)), value)) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
    }
    float far[4] = {};
    EXPECT_TRUE(instance->GetFloats(effect->ParameterIndex(N("Far")), far, 4));
    // Clamping concerns the integer value only. Read as floats, the default keeps its full size.
    EXPECT_FLOAT_EQ(far[0], 3.4e10f);
}

TEST_F(EffectCompilerTest, MacrosSwitchParametersOnAndOff)
{
    // Covers both branches, negation, spaces after the # and inside the parentheses, nesting, and
    // a #define made in an active branch. The directives inside comments must do nothing: a
    // #define A taken from the line comment would come too late for the blocks above, but an
    // #ifdef from the block comment would open a branch.
    const std::wstring path = Write("switch.fx", std::string("float Always;\n"
                                                             "#ifdef A\n"
                                                             "float OnlyA;\n"
                                                             "#else\n"
                                                             "float NotA;\n"
                                                             "#endif\n"
                                                             "#ifndef B\n"
                                                             "float NotB;\n"
                                                             "#endif\n"
                                                             "#if defined(C)\n"
                                                             "float OnlyC;\n"
                                                             "#endif\n"
                                                             "#if !defined( C )\n"
                                                             "float NotC;\n"
                                                             "#endif\n"
                                                             "# if !defined(A)\n"
                                                             "float SpacedNotA;\n"
                                                             "# endif\n"
                                                             "#ifdef A\n"
                                                             "  #ifdef B\n"
                                                             "float AAndB;\n"
                                                             "  #else\n"
                                                             "float AWithoutB;\n"
                                                             "  #endif\n"
                                                             "#else\n"
                                                             "  #ifdef B\n"
                                                             "float BWithoutA;\n"
                                                             "  #endif\n"
                                                             "#endif\n"
                                                             "#ifdef B\n"
                                                             "#define FROM_B\n"
                                                             "#endif\n"
                                                             "#ifdef FROM_B\n"
                                                             "float DefinedByB;\n"
                                                             "#endif\n"
                                                             "// #define A in a comment defines nothing\n"
                                                             "/* #ifdef A\n"
                                                             "float Commented;\n"
                                                             "#endif */\n") +
                                                 kFunctions + kTechnique);
    // With B alone, for example, the #ifndef B block drops out, the outer #else gives BWithoutA,
    // and FROM_B gets defined and brings in DefinedByB. A macro counts as defined with or without
    // a value, and the entry with a null name is skipped, so the last case matches the one for A
    // alone.
    const struct {
        std::vector<ShaderMacro> macros;
        std::set<std::string> parameters;
    } cases[] = {
        {{}, {"Always", "NotA", "NotB", "NotC", "SpacedNotA"}},
        {{{"A", nullptr}}, {"Always", "OnlyA", "NotB", "NotC", "AWithoutB"}},
        {{{"B", nullptr}}, {"Always", "NotA", "NotC", "SpacedNotA", "BWithoutA", "DefinedByB"}},
        {{{"C", "1"}}, {"Always", "NotA", "NotB", "OnlyC", "SpacedNotA"}},
        {{{"A", nullptr}, {"B", nullptr}, {"C", nullptr}}, {"Always", "OnlyA", "OnlyC", "AAndB", "DefinedByB"}},
        {{{nullptr, nullptr}, {"A", nullptr}}, {"Always", "OnlyA", "NotB", "NotC", "AWithoutB"}},
    };
    for (const auto& c : cases) {
        std::string list;
        // Streaming or adding a null name would be undefined, so the label replaces it before the
        // string is built.
        for (const ShaderMacro& m : c.macros)
            list += std::string(m.name ? m.name : "(null)") + " ";
        SCOPED_TRACE("macros: " + list);
        // Acquire is called directly because the macro list comes from the table and not from an
        // initializer list. The path stays the same, so the macros alone must keep the cached
        // results apart.
        IRenderEffect* effect = m_cache.Acquire(nullptr, path, nullptr, c.macros.data(),
                                                static_cast<unsigned>(c.macros.size()), nullptr);
        ASSERT_NE(effect, m_error.get());
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(ParameterNames(effect), c.parameters);
    }
}

TEST_F(EffectCompilerTest, IncludesAreReadBesideTheIncludingFileAndShareDefines)
{
    // The nested include goes up one folder, so it is found only when it is resolved from lib/ and
    // not from the folder of main.fx.
    Write("lib/common.fxh", "#define FROM_COMMON\n"
                            "float Common = 1;\n"
                            "#include \"../shared.fxh\"\n");
    // OUTER is defined in main.fx, two includes away. SharedOuter therefore appears only if
    // defines reach down through nested includes.
    Write("shared.fxh", "#ifdef OUTER\n"
                        "float SharedOuter;\n"
                        "#endif\n"
                        "float Shared;\n");
    // FROM_COMMON comes back from the included file and switches After on. The include path is
    // written with a backslash, and missing.fxh sits in an inactive branch, so it must not be
    // looked for.
    const std::wstring path = Write("main.fx", std::string("#define OUTER\n"
                                                           "float Before;\n"
                                                           "#include \"lib\\common.fxh\"\n"
                                                           "#ifdef FROM_COMMON\n"
                                                           "float After;\n"
                                                           "#endif\n"
                                                           "#ifdef SKIPPED\n"
                                                           "#include \"missing.fxh\"\n"
                                                           "#endif\n") +
                                               kFunctions + kTechnique);
    IRenderEffect* effect = Compile(path);
    ASSERT_NE(effect, m_error.get());
    ASSERT_NE(effect, nullptr);
    std::vector<std::string> order;
    for (const ParameterDecl& decl : effect->Parameters())
        order.push_back(decl.name->Utf8());
    // An included file's parameters take the place of its #include line, so those of common.fxh
    // and shared.fxh stand between Before and After.
    EXPECT_EQ(order, (std::vector<std::string>{"Before", "Common", "SharedOuter", "Shared", "After"}));
}

TEST_F(EffectCompilerTest, FilesThatDoNotCompileGiveTheErrorEffect)
{
    // Including itself without a guard would never end, so the compiler has to give up on it and
    // report a failure.
    Write("self.fxh", "#include \"self.fxh\"\n");
    // The functions and, unless withTechnique is false, the technique follow each text. The rest
    // of the file is then valid, and the failure comes from the text of the case. The last two
    // cases leave the technique out because its absence or lack of passes is what they test.
    const struct {
        const char* why;
        std::string text;
        bool withTechnique = true;
    } cases[] = {
        {"#error", "float A;\n#error this format is not supported\n"},
        {"missing include", "#include \"nowhere.fxh\"\n"},
        {"include without quotes", "#include <nowhere.fxh>\n"},
        {"include of a folder", "#include \"\"\n"},
        {"include of itself", "#include \"self.fxh\"\n"},
        {"unknown directive", "#line 4\n"},
        {"#elif", "#ifdef A\nfloat A;\n#elif defined(B)\nfloat B;\n#endif\n"},
        {"#else without #if", "#else\n"},
        {"second #else", "#ifdef A\n#else\n#else\n#endif\n"},
        {"#endif without #if", "#endif\n"},
        {"#if without #endif", "#ifdef A\nfloat A;\n"},
        {"#if of an expression", "#if 1\n#endif\n"},
        {"#if of two names", "#if defined(A) || defined(B)\nfloat AOrB;\n#endif\n"},
        {"#if of an empty name", "#if !defined()\n#endif\n"},
        {"#define without a name", "#define\n"},
        {"declaration without semicolon", "float A\n"},
        {"default that is no number", "float A = B;\n"},
        {"unbalanced function body", "float4 F(float4 p) { return p;\n"},
        {"no technique", "", false},
        {"technique without passes", "technique10 Main { }\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The index of the case, from &c - cases, gives each text its own file and so its own
        // cache entry. With one shared path, a result from an earlier case could be returned.
        const std::wstring path = Write("broken-" + std::to_string(&c - cases) + ".fx",
                                        c.text + kFunctions + (c.withTechnique ? kTechnique : ""));
        // Emptied for each case, so that exactly one compile line must remain and it must belong
        // to this file.
        Trace::Clear();
        EXPECT_EQ(Compile(path), m_error.get());
        const std::vector<std::string> lines = Trace::Matching("nimbal.EffectCache.Compile ");
        ASSERT_EQ(lines.size(), 1u);
        // The message after "failed:" is printed but not compared, so the wording of the errors
        // can change without breaking this test.
        EXPECT_NE(lines[0].find("failed:"), std::string::npos) << lines[0];
    }
}

TEST_F(EffectCompilerTest, AnErrorNamesItsLineAndOnlyActiveBranchesFail)
{
    const std::wstring path = Write("guard.fx", std::string("/* a comment\n"
                                                            "   over two lines */\n"
                                                            "#ifndef REQUIRED\n"
                                                            "#error REQUIRED must be defined\n"
                                                            "#endif\n") +
                                                kFunctions + kTechnique);
    EXPECT_EQ(Compile(path), m_error.get());
    const std::vector<std::string> lines = Trace::Matching("nimbal.EffectCache.Compile guard.fx");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("guard.fx:4: #error REQUIRED must be defined"), std::string::npos) << lines[0];

    // The same file now compiles, because the #error lies in an inactive branch. The earlier
    // failure must not be returned either, as the macro list differs.
    IRenderEffect* effect = Compile(path, {{"REQUIRED", nullptr}});
    ASSERT_NE(effect, nullptr);
    EXPECT_NE(effect, m_error.get());
}

TEST_F(EffectCompilerTest, AMissingFileGivesTheErrorEffectWhichMayBeNull)
{
    // The path is built without writing the file, so the failure comes from opening it and not
    // from its text.
    const std::wstring missing = Win::FromUtf8((m_folder / "missing.fx").string());
    EXPECT_EQ(Compile(missing), m_error.get());
    EXPECT_EQ(CompileStages({Stage(missing, 1, {"VS"}), Stage(missing, 3, {"PS"})}), m_error.get());

    // The same path gave the error effect a moment ago and must now give null. A failure thus
    // answers with the error effect set at the time of the call, and callers have to expect null
    // when none is set.
    m_cache.ErrorEffect(nullptr);
    EXPECT_EQ(Compile(missing), nullptr);
    EXPECT_EQ(CompileStages({Stage(missing, 1, {"VS"})}), nullptr);
    // A list without sources is also a failure, not an effect without passes.
    EXPECT_EQ(CompileStages({}), nullptr);
}

TEST_F(EffectCompilerTest, BackslashesInPathsAreFolderSeparators)
{
    Write("sub/inc.fxh", "float Included;\n");
    const std::wstring path = Write("sub/file.fx", std::string("#include \"inc.fxh\"\n") + kFunctions + kTechnique);
    std::wstring windows = path;
    // Only the last separator is replaced, which gives a path ending in sub\file.fx. Both opening
    // the file and finding inc.fxh beside it depend on reading the backslash as a separator.
    const std::size_t slash = windows.rfind(L'/');
    windows[slash] = L'\\';
    IRenderEffect* effect = Compile(windows);
    ASSERT_NE(effect, m_error.get());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(ParameterNames(effect), (std::set<std::string>{"Included"}));
    // The name is the file's name without its folders, followed by the macros in brackets, which
    // are empty here.
    EXPECT_EQ(effect->Name(), N("file.fx[]"));
}

TEST_F(EffectCompilerTest, TechniquesGiveThePassCountOfTheOneAsked)
{
    // The passes differ in content: one compiles a shader, one has a call with nested parentheses
    // and commas, and one is empty. Each counts as one pass, and the three spellings of the
    // technique keyword are accepted.
    const std::wstring path = Write("passes.fx", std::string(kFunctions) +
                                                     "technique10 Three\n"
                                                     "{\n"
                                                     "    pass P0 { SetVertexShader(CompileShader(vs_4_0, VS())); }\n"
                                                     "    pass P1 { SetBlendState(Blend, float4(0, 0, 0, 0), 0xFFFFFFFF); }\n"
                                                     "    pass P2 { }\n"
                                                     "}\n"
                                                     "technique11 One { pass Only { } }\n"
                                                     "technique Empty { }\n");
    // Without a name the first technique in the file is taken, which is Three. Empty exists but
    // has no passes, so asking for it fails just like asking for Missing.
    const struct {
        const char* technique;
        int passes; // 0: the error effect
    } cases[] = {{nullptr, 3}, {"Three", 3}, {"One", 1}, {"Empty", 0}, {"Missing", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.technique ? c.technique : "(first)");
        // The path and macros are the same in each round, so the technique's name has to be part
        // of what the cache looks up.
        IRenderEffect* effect = Compile(path, {}, c.technique);
        ASSERT_NE(effect, nullptr);
        if (c.passes == 0) {
            EXPECT_EQ(effect, m_error.get());
        } else {
            ASSERT_NE(effect, m_error.get());
            EXPECT_EQ(effect->GetPassCount(), c.passes);
        }
    }
}

TEST_F(EffectCompilerTest, StageSourcesHaveOnePassPerVertexEntryPoint)
{
    // One file holds the entry points of both stages and a parameter, so a case can ask for a name
    // that exists but is not a function.
    const std::wstring path = Write("stages.hlsl", "float4 Colour = {1, 0, 0, 1};\n"
                                                   "float4 VS_A(float4 p : POSITION) : SV_Position { return p; }\n"
                                                   "float4 VS_B(float4 p : POSITION) : SV_Position { return p; }\n"
                                                   "float4 VS_C(float4 p : POSITION) : SV_Position { return p; }\n"
                                                   "float4 PS_A(float4 p : SV_Position) : SV_Target { return Colour; }\n");
    // The pass count is the number of vertex entry points, wherever the vertex stage stands in the
    // list: one pixel and two vertex entry points give 2. The pixel list may be shorter. One
    // missing name, one stage without names or no vertex stage makes the whole effect fail.
    const struct {
        const char* why;
        std::vector<ShaderSourceFile> sources;
        int passes; // 0: the error effect
    } cases[] = {
        {"one entry point", {Stage(path, 1, {"VS_A"}), Stage(path, 3, {"PS_A"})}, 1},
        {"three entry points", {Stage(path, 1, {"VS_A", "VS_B", "VS_C"}), Stage(path, 3, {"PS_A", "PS_A", "PS_A"})}, 3},
        {"pixel stage first", {Stage(path, 3, {"PS_A"}), Stage(path, 1, {"VS_C", "VS_A"})}, 2},
        {"vertex stage alone", {Stage(path, 1, {"VS_B"})}, 1},
        {"missing vertex entry point", {Stage(path, 1, {"VS_A", "VS_Missing"}), Stage(path, 3, {"PS_A"})}, 0},
        {"missing pixel entry point", {Stage(path, 1, {"VS_A"}), Stage(path, 3, {"PS_Missing"})}, 0},
        {"a parameter is no entry point", {Stage(path, 1, {"Colour"})}, 0},
        {"stage without entry points", {Stage(path, 1, {"VS_A"}), Stage(path, 3, {})}, 0},
        {"no vertex stage", {Stage(path, 3, {"PS_A"})}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        IRenderEffect* effect = CompileStages(c.sources);
        ASSERT_NE(effect, nullptr);
        if (c.passes == 0) {
            EXPECT_EQ(effect, m_error.get());
        } else {
            ASSERT_NE(effect, m_error.get());
            EXPECT_EQ(effect->GetPassCount(), c.passes);
            // Cases with two stages read the same file twice, and those with a failure have
            // already been handled. The set shows which names exist; that they are not doubled is
            // tested with two files in the next test.
            EXPECT_EQ(ParameterNames(effect), (std::set<std::string>{"Colour"}));
        }
    }
}

TEST_F(EffectCompilerTest, StageSourcesOfTwoFilesMergeTheirParametersOnce)
{
    // Both files declare Shared with different defaults and VS_INPUT with different members, so
    // the checks can tell which file each result came from.
    const std::wstring vertex = Write("v.hlsl", "float4 Shared = {1, 1, 1, 1};\nfloat VertexOnly;\n"
                                                "struct VS_INPUT { float3 P : POSITION; float3 N : NORMAL; };\n"
                                                "float4 VS(VS_INPUT i) : SV_Position { return float4(i.P, 1); }\n");
    const std::wstring pixel = Write("p.hlsl", "float4 Shared = {0, 0, 0, 0};\nfloat PixelOnly;\n"
                                               "struct VS_INPUT { float3 P : POSITION; uint C : COLOR0; };\n"
                                               "float4 PS(float4 p : SV_Position) : SV_Target { return p; }\n");
    IRenderEffect* effect = CompileStages({Stage(vertex, 1, {"VS"}), Stage(pixel, 3, {"PS"})}, 0, {{"X", nullptr}});
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(effect, m_error.get());
    std::vector<std::string> order;
    for (const ParameterDecl& decl : effect->Parameters())
        order.push_back(decl.name->Utf8());
    // The first file's parameters come first, then those that only the second one adds. Shared is
    // listed once, at its first place.
    EXPECT_EQ(order, (std::vector<std::string>{"Shared", "VertexOnly", "PixelOnly"}));
    EXPECT_FLOAT_EQ(effect->Parameters()[0].defaults[0], 1.0f) << "the first file's declaration wins";
    EXPECT_EQ(effect->RequiredVertexFormat(0), kVFPosition | kVFNormal) << "the vertex stage's file gives the format";
    // The names of the two files are joined with a plus sign. The macro X has no value, so it
    // appears in the brackets without an equals sign.
    EXPECT_EQ(effect->Name(), N("v.hlsl+p.hlsl[X]"));
}

TEST_F(EffectCompilerTest, VertexFormatComesFromTheSemanticsOfVS_INPUT)
{
    // The format follows the semantic, not the member's name. COLOR gives kVFColor for a uint and
    // kVFColor4 for a float4. A number after the semantic makes no difference, TANGENT adds
    // nothing, and a member without a semantic leaves the format at 0.
    const struct {
        const char* members;
        unsigned format;
    } cases[] = {
        {"float3 Position : POSITION;", kVFPosition},
        {"float4 Position : POSITION0; float3 Normal : NORMAL;", kVFPosition | kVFNormal},
        {"float3 Position : POSITION; uint Color : COLOR0;", kVFPosition | kVFColor},
        {"float3 Position : POSITION; float4 Color : COLOR;", kVFPosition | kVFColor4},
        {"float3 Position : POSITION; float2 TexCoord : TEXCOORD0;", kVFPosition | kVFTexCoord},
        {"float3 Position : POSITION; float3 Normal : NORMAL0; uint Color : COLOR0; float2 TexCoord : TEXCOORD1;",
         kVFPosition | kVFNormal | kVFColor | kVFTexCoord},
        {"float3 Position : POSITION; float3 Tangent : TANGENT;", kVFPosition},
        {"float3 Position;", 0x0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        // VS_OUTPUT comes first and has a colour and a texture coordinate, so a compiler that took
        // the first struct, or both, would fail the cases without them. The numbered file name
        // keeps the cases apart in the cache.
        const std::wstring path =
            Write("format-" + std::to_string(&c - cases) + ".fx",
                  std::string("struct VS_OUTPUT { float4 P : SV_Position; float4 C : COLOR0; float2 T : TEXCOORD0; };\n"
                              "struct VS_INPUT { ") +
                      c.members + " };\n" + kFunctions + kTechnique);
        IRenderEffect* effect = Compile(path);
        ASSERT_NE(effect, nullptr);
        ASSERT_NE(effect, m_error.get());
        EXPECT_EQ(effect->RequiredVertexFormat(0), c.format);
    }
}

TEST_F(EffectCompilerTest, MacrosShapeTheVertexFormat)
{
    // The members of the struct depend on macros, so the format can only be right if it is read
    // after preprocessing.
    const std::wstring path = Write("shaped.fx", std::string("struct VS_INPUT\n{\n"
                                                             "    float3 Position : POSITION;\n"
                                                             "#ifdef HAS_NORMAL\n"
                                                             "    float3 Normal : NORMAL;\n"
                                                             "#endif\n"
                                                             "#ifdef HAS_COLOR4F\n"
                                                             "    float4 Color : COLOR0;\n"
                                                             "#endif\n"
                                                             "};\n") +
                                                 kFunctions + kTechnique);
    // The position alone gives 0x1. The normal adds 0x2 and the float colour adds 0x100, so both
    // together give 0x103.
    const struct {
        std::vector<ShaderMacro> macros;
        unsigned format;
    } cases[] = {
        {{}, 0x1},
        {{{"HAS_NORMAL", nullptr}}, 0x3},
        {{{"HAS_NORMAL", nullptr}, {"HAS_COLOR4F", nullptr}}, 0x103},
    };
    for (const auto& c : cases) {
        IRenderEffect* effect = m_cache.Acquire(nullptr, path, nullptr, c.macros.data(),
                                                static_cast<unsigned>(c.macros.size()), nullptr);
        ASSERT_NE(effect, nullptr);
        ASSERT_NE(effect, m_error.get());
        EXPECT_EQ(effect->RequiredVertexFormat(0), c.format) << c.macros.size() << " macros";
    }
}

TEST_F(EffectCompilerTest, CompiledEffectsAreCachedByKeyTechniqueAndMacros)
{
    // The #ifdef makes the effect with A visibly different, and Other has two passes where Main
    // has one. A result taken from the wrong cache entry would therefore be seen in its parameters
    // or pass count.
    const std::wstring path = Write("cached.fx", std::string("#ifdef A\nfloat OnlyA;\n#endif\n") + kFunctions +
                                                     kTechnique + "technique10 Other { pass P0 { } pass P1 { } }\n");
    // This file has no OnlyA and no second technique. It is asked for once under the first file's
    // key and later under its own path.
    const std::wstring copy = Write("copy.fx", std::string(kFunctions) + kTechnique);
    const UString* key = N("the-key");
    const ShaderMacro a[] = {{"A", nullptr}};
    const ShaderMacro aWithValue[] = {{"A", "1"}};

    IRenderEffect* plain = m_cache.Acquire(key, path, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(plain, m_error.get());
    // The counts below are relative to this value, taken after the first compile, so they show
    // only what the later calls add.
    const int compiles = m_cache.CompileCount();
    EXPECT_EQ(m_cache.Acquire(key, path, nullptr, nullptr, 0, nullptr), plain);
    // Once a key is cached, the path given with it is not looked at again. A caller that uses one
    // key for two files gets the first one both times.
    EXPECT_EQ(m_cache.Acquire(key, copy, nullptr, nullptr, 0, nullptr), plain) << "the key names the effect";
    EXPECT_EQ(m_cache.CompileCount(), compiles);

    // A different macro list under the same key is a different effect and costs one compile.
    // Asking for it again below costs none.
    IRenderEffect* withA = m_cache.Acquire(key, path, nullptr, a, 1, nullptr);
    ASSERT_NE(withA, m_error.get());
    EXPECT_NE(withA, plain);
    EXPECT_EQ(m_cache.CompileCount(), compiles + 1);
    EXPECT_EQ(ParameterNames(withA), (std::set<std::string>{"OnlyA"}));
    EXPECT_EQ(withA->Name(), N("cached.fx[A]"));
    EXPECT_EQ(m_cache.Acquire(key, path, nullptr, a, 1, nullptr), withA);
    EXPECT_EQ(m_cache.CompileCount(), compiles + 1);

    // A without a value and A with the value 1 both satisfy #ifdef A, yet they are cached as two
    // effects with two names.
    IRenderEffect* valued = m_cache.Acquire(key, path, nullptr, aWithValue, 1, nullptr);
    EXPECT_NE(valued, withA);
    EXPECT_EQ(valued->Name(), N("cached.fx[A=1]"));

    // The technique is part of the lookup too, so Other must not return the effect made for the
    // file's first technique.
    IRenderEffect* other = m_cache.Acquire(key, path, N("Other"), nullptr, 0, nullptr);
    EXPECT_NE(other, plain);
    EXPECT_EQ(other->GetPassCount(), 2);
    EXPECT_EQ(m_cache.Acquire(key, path, N("Other"), nullptr, 0, nullptr), other);

    // Without a key the path names the effect.
    IRenderEffect* unkeyed = Compile(copy);
    EXPECT_NE(unkeyed, plain);
    EXPECT_EQ(Compile(copy), unkeyed);
    // The four compiles are A, A=1, Other and the copy without a key; the repeated calls added
    // none. The trace must agree, with one line for each compile.
    EXPECT_EQ(m_cache.CompileCount(), compiles + 4);
    EXPECT_EQ(Trace::Count("nimbal.EffectCache.Compile "), compiles + 4);
}

TEST_F(EffectCompilerTest, CompiledStagesAreCachedByKeyEntryPointsAndMacros)
{
    // The parameter under #ifdef A tells the effect with the macro from the one without it, and
    // the second vertex entry point allows a list with two passes.
    const std::wstring path = Write("cached.hlsl", "#ifdef A\nfloat OnlyA;\n#endif\n"
                                                   "float4 VS_A(float4 p : POSITION) : SV_Position { return p; }\n"
                                                   "float4 VS_B(float4 p : POSITION) : SV_Position { return p; }\n"
                                                   "float4 PS_A(float4 p : SV_Position) : SV_Target { return p; }\n");
    // Both lists name the same file and the same stages. Only the entry points differ, so they
    // alone must separate the two effects in the cache.
    const std::vector<ShaderSourceFile> one = {Stage(path, 1, {"VS_A"}), Stage(path, 3, {"PS_A"})};
    const std::vector<ShaderSourceFile> two = {Stage(path, 1, {"VS_A", "VS_B"}), Stage(path, 3, {"PS_A", "PS_A"})};

    IRenderEffect* first = CompileStages(one, 5);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first, m_error.get());
    const int compiles = m_cache.CompileCount();
    // CompileStages builds a new macro vector for each call, so a hit here depends on the contents
    // of the arguments and not on their addresses.
    EXPECT_EQ(CompileStages(one, 5), first);
    EXPECT_EQ(m_cache.CompileCount(), compiles);

    // The key is part of the lookup, so the same sources under key 6 are compiled again and give a
    // separate effect.
    IRenderEffect* otherKey = CompileStages(one, 6);
    EXPECT_NE(otherKey, first);
    IRenderEffect* withA = CompileStages(one, 5, {{"A", nullptr}});
    EXPECT_NE(withA, first);
    EXPECT_EQ(ParameterNames(withA), (std::set<std::string>{"OnlyA"}));
    EXPECT_EQ(CompileStages(one, 5, {{"A", nullptr}}), withA);
    IRenderEffect* wide = CompileStages(two, 5);
    EXPECT_NE(wide, first);
    EXPECT_EQ(wide->GetPassCount(), 2);
    // Compiling the wider list must not have changed the effect already handed out for the shorter
    // one.
    EXPECT_EQ(first->GetPassCount(), 1);
    // Three compiles were added: key 6, the macro A and the list with two entry points. The
    // repeated request with A came from the cache.
    EXPECT_EQ(m_cache.CompileCount(), compiles + 3);
}

// The fake device's effect compiler. An effect file is read through a small preprocessor
// (#include, #define, #ifdef, #ifndef, #if defined(X), #else, #endif, #error), then its top
// level is scanned for what the device needs: parameter declarations with their kinds and
// defaults, function names (the entry points), techniques with their pass counts, and the
// semantics of the vertex input struct VS_INPUT, which give the required vertex format.
// A vertex entry whose whole body hands its input and a constant float2 to another function
// (`return WideLine(input, float2(1, -1));`) draws its pass shifted by that many pixels.
#include "nimbal/Devices.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace Nimbal::Devices {
namespace {

// The first file runs at depth 0, so a chain of nine files (depths 0 to 8) still passes and a
// tenth fails. The limit also ends a file that includes itself without an #ifndef guard.
constexpr int kMaxIncludeDepth = 8;

// Folder and BaseName look for '/' alone, so a path must pass through here before it is cut up.
// The result also goes into the cache keys, where both spellings of a path become the same text.
std::string FilePath(const std::wstring& path)
{
    std::string utf8 = Win::ToUtf8(path);
    for (char& c : utf8)
        if (c == '\\')
            c = '/';
    return utf8;
}

std::string Folder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ReadText(const std::string& path, std::string& text)
{
    // A folder opens as a stream too, and reads as an empty file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    // Binary mode can leave a '\r' at the end of a line. Trim drops it from directives, and
    // Tokenise skips it as white space.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return true;
}

// Removes // and /* */ comments, keeping line breaks so that directives stay on their lines.
std::string StripComments(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            // Stops on the line break, which is put back below; the outer ++i then steps past it.
            while (i < text.size() && text[i] != '\n')
                ++i;
            if (i < text.size())
                out += '\n';
        } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            for (i += 2; i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/'); ++i)
                if (text[i] == '\n')
                    out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// One object serves a whole compile. An include runs on the same defines and out, so a name it
// defines is seen by the lines after the #include, and its text lands at that place.
struct Preprocessor {
    std::set<std::string> defines;
    std::string out;
    std::string error;

    bool Run(const std::string& path, int depth)
    {
        std::string text;
        if (depth > kMaxIncludeDepth)
            return Fail("includes nested too deeply: " + path);
        if (!ReadText(path, text))
            return Fail("cannot open " + path);
        std::istringstream lines(StripComments(text));
        // One open #if. parentActive remembers whether the surrounding code was active, so an
        // #else inside a switched-off block cannot turn itself on.
        struct Branch {
            bool active;
            bool parentActive;
            bool sawElse;
        };
        // Local to this call, so an #if must be closed in the file that opened it.
        std::vector<Branch> branches;
        auto active = [&] { return branches.empty() || branches.back().active; };
        int lineNumber = 0;
        for (std::string line; std::getline(lines, line);) {
            ++lineNumber;
            const std::string t = Trim(line);
            if (t.empty() || t[0] != '#') {
                // Lines of inactive branches leave no placeholder, so positions in out differ from
                // those in the source. Messages use lineNumber, which is right because
                // StripComments keeps the line breaks.
                if (active())
                    out += line + '\n';
                continue;
            }
            std::istringstream words(t.substr(1));
            std::string directive, rest, arg;
            words >> directive;
            std::getline(words, rest);
            rest = Trim(rest); // what follows the directive, also after "# if"
            std::istringstream(rest) >> arg;
            const std::string where = path + ":" + std::to_string(lineNumber);
            // Handled in inactive branches too, since each #if needs its own entry for its #endif
            // to pop. An unsupported condition therefore fails there as well.
            if (directive == "ifdef" || directive == "ifndef" || directive == "if") {
                bool condition;
                if (directive == "if") {
                    std::string expr = rest;
                    const bool negate = !expr.empty() && expr[0] == '!';
                    if (negate)
                        expr = Trim(expr.substr(1));
                    // The prefix test comes first, so expr is not empty when back() is called.
                    // "defined(" has 8 characters and the closing bracket is the ninth to go:
                    // "defined(FOO)" has 12, which leaves the 3 of FOO.
                    if (expr.rfind("defined(", 0) != 0 || expr.back() != ')')
                        return Fail(where + ": unsupported #if");
                    // One name only: "defined(A) || defined(B)" also starts and ends the same way.
                    const std::string name = Trim(expr.substr(8, expr.size() - 9));
                    if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
                            return !std::isalnum(static_cast<unsigned char>(c)) && c != '_';
                        }))
                        return Fail(where + ": unsupported #if");
                    // count gives 0 or 1, so comparing it with negate flips it when needed: for
                    // "!defined(A)" with A defined, 1 != 1 is false.
                    condition = defines.count(name) != negate;
                } else {
                    condition = defines.count(arg) == (directive == "ifdef" ? 1u : 0u);
                }
                const bool parent = active();
                branches.push_back({parent && condition, parent, false});
            } else if (directive == "else") {
                if (branches.empty() || branches.back().sawElse)
                    return Fail(where + ": #else without #if");
                Branch& b = branches.back();
                b.active = b.parentActive && !b.active;
                b.sawElse = true;
            } else if (directive == "endif") {
                if (branches.empty())
                    return Fail(where + ": #endif without #if");
                branches.pop_back();
            } else if (directive == "elif") {
                // Skipping it in an inactive branch would leave its block off without a word.
                return Fail(where + ": unsupported #elif");
            } else if (!active()) {
                // The conditional directives are dealt with above. From here on a directive counts
                // only in active code, so an #include or #error in a switched-off block is passed
                // over.
                continue;
            } else if (directive == "define") {
                if (arg.empty())
                    return Fail(where + ": #define without a name");
                // Only the name is kept: after "#define WIDTH 4" a test for WIDTH succeeds, but
                // WIDTH in later text stays as written.
                defines.insert(arg);
            } else if (directive == "include") {
                // Only the quoted form is accepted. With a single quote mark, open and close are
                // the same position, which close <= open rejects.
                const std::size_t open = t.find('"'), close = t.rfind('"');
                if (open == std::string::npos || close <= open)
                    return Fail(where + ": bad #include");
                std::string name = t.substr(open + 1, close - open - 1);
                std::replace(name.begin(), name.end(), '\\', '/');
                // The name is resolved against the folder of the file that holds the #include, not
                // that of the first file. The inner run has already set error, so the failure is
                // just passed on.
                if (!Run(Folder(path) + name, depth + 1))
                    return false;
            } else if (directive == "error") {
                return Fail(where + ": #error " + rest);
            } else if (directive != "pragma") {
                return Fail(where + ": unknown directive #" + directive);
            }
        }
        if (!branches.empty())
            return Fail(path + ": #if without #endif");
        return true;
    }

    // Returns false in every case so that callers can write "return Fail(...)". The first message
    // is kept.
    bool Fail(const std::string& why)
    {
        if (error.empty())
            error = why;
        return false;
    }
};

// Tokenise never makes an empty text, which Identifier relies on when it looks at text[0].
// Strings, names and punctuation leave number false.
struct Token {
    std::string text;
    bool number = false;
};

// Punctuation comes out one character at a time, so "-1.5f" is the two tokens "-" and "1.5f";
// Number joins the sign to its value again.
std::vector<Token> Tokenise(const std::string& text)
{
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalpha(c) || c == '_') {
            std::size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
                ++j;
            tokens.push_back({text.substr(i, j - i)});
            i = j;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            std::size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '.'))
                ++j;
            tokens.push_back({text.substr(i, j - i), true});
            i = j;
        } else if (c == '"') {
            // A quoted string is one token, so a brace inside it does not upset SkipBlock. Without
            // a closing quote it runs to the end of the text.
            std::size_t j = text.find('"', i + 1);
            j = j == std::string::npos ? text.size() : j + 1;
            tokens.push_back({text.substr(i, j - i)});
            i = j;
        } else {
            tokens.push_back({std::string(1, static_cast<char>(c))});
            ++i;
        }
    }
    return tokens;
}

// An unknown type leaves kind alone and is no error: Declaration still parses the variable and
// then drops it.
bool KindOf(const std::string& type, ParamKind& kind)
{
    static const std::map<std::string, ParamKind> kinds = {
        {"float", ParamKind::Float},        {"float2", ParamKind::Float2},       {"float3", ParamKind::Float3},
        {"float4", ParamKind::Float4},      {"float4x4", ParamKind::Matrix},     {"matrix", ParamKind::Matrix},
        {"int", ParamKind::Int},            {"bool", ParamKind::Bool},           {"texture", ParamKind::Texture},
        {"Texture2D", ParamKind::Texture},  {"TextureCube", ParamKind::Texture}, {"sampler", ParamKind::Sampler},
        {"SamplerState", ParamKind::Sampler},
    };
    auto it = kinds.find(type);
    if (it == kinds.end())
        return false;
    kind = it->second;
    return true;
}

// Position and normal match with no index or index 0, colours and texture coordinates by prefix
// with whatever follows. The type matters just for colours: float4 gives kVFColor4, another type
// kVFColor. An unknown semantic adds no bit.
unsigned FormatBit(const std::string& type, const std::string& semantic)
{
    using namespace Objects;
    if (semantic == "POSITION" || semantic == "POSITION0")
        return kVFPosition;
    if (semantic == "NORMAL" || semantic == "NORMAL0")
        return kVFNormal;
    if (semantic.rfind("COLOR", 0) == 0)
        return type == "float4" ? kVFColor4 : kVFColor;
    if (semantic.rfind("TEXCOORD", 0) == 0)
        return kVFTexCoord;
    return 0;
}

// The result for one file with its includes. The two maps join on function names: a technique's
// vertex entries are looked up in pixelOffsets to get the shift of each.
struct ParsedFile {
    std::vector<ParameterDecl> parameters;
    std::set<std::string> functions;
    std::vector<std::pair<std::string, int>> techniques; // name, passes, in file order
    std::map<std::string, std::vector<std::string>> passVertexEntries; // by technique
    std::map<std::string, std::array<float, 2>> pixelOffsets;          // by function
    unsigned vertexFormat = 0;

    // Gives one offset per entry in the same order, with {0, 0} for a function that shifts
    // nothing, so both lists have the same length.
    std::vector<std::array<float, 2>> OffsetsOf(const std::vector<std::string>& entries) const
    {
        std::vector<std::array<float, 2>> offsets;
        for (const std::string& entry : entries) {
            auto it = pixelOffsets.find(entry);
            offsets.push_back(it == pixelOffsets.end() ? std::array<float, 2>{0.0f, 0.0f} : it->second);
        }
        return offsets;
    }
};

// Works through the tokens with one cursor, m_i. The methods for whole constructs leave it just
// past what they read when they return true; on false it may stop midway, and Run gives up.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : m_t(std::move(tokens)) {}

    bool Run(ParsedFile& file, std::string& error)
    {
        while (m_i < m_t.size()) {
            const std::string& word = m_t[m_i].text;
            bool ok;
            if (word == "struct")
                ok = Struct(file);
            else if (word == "technique" || word == "technique10" || word == "technique11")
                ok = Technique(file);
            else if (word == "cbuffer")
                ok = Buffer(file);
            else
                ok = Declaration(file);
            if (!ok) {
                // m_error is set only for an unbalanced block. Otherwise the token under the
                // cursor is named, which is empty at the end of the input.
                error = m_error.empty() ? "syntax error near '" + Peek() + "'" : m_error;
                return false;
            }
        }
        return true;
    }

private:
    std::vector<Token> m_t;
    std::size_t m_i = 0;
    std::string m_error;

    // Past the last token this gives an empty string, which equals none of the texts passed to
    // Accept, so callers need no bounds check before comparing.
    std::string Peek(std::size_t ahead = 0) const { return m_i + ahead < m_t.size() ? m_t[m_i + ahead].text : ""; }
    bool Accept(const char* text)
    {
        if (Peek() != text)
            return false;
        ++m_i;
        return true;
    }
    bool Identifier(std::string& out)
    {
        if (m_i >= m_t.size() || m_t[m_i].number)
            return false;
        const unsigned char c = static_cast<unsigned char>(m_t[m_i].text[0]);
        if (!std::isalpha(c) && c != '_')
            return false;
        out = m_t[m_i++].text;
        return true;
    }
    // Skips a balanced block starting at an opening brace.
    bool SkipBlock(const char* open, const char* close)
    {
        if (!Accept(open))
            return false;
        // Counts only the given bracket pair. On success the cursor stands one past the closing
        // bracket, so callers can use m_i as the end of the block.
        for (int depth = 1; m_i < m_t.size(); ++m_i) {
            if (m_t[m_i].text == open)
                ++depth;
            else if (m_t[m_i].text == close && --depth == 0) {
                ++m_i;
                return true;
            }
        }
        m_error = std::string("unbalanced '") + open + "'";
        return false;
    }

    // A keyword, a name and a braced block; begin is the index of the opening brace.
    bool NamedBlock(std::string& name, std::size_t& begin)
    {
        ++m_i;
        if (!Identifier(name) || Peek() != "{")
            return false;
        begin = m_i;
        return SkipBlock("{", "}");
    }

    bool Struct(ParsedFile& file)
    {
        std::string name;
        std::size_t begin = 0;
        if (!NamedBlock(name, begin))
            return false;
        // A member reads TYPE NAME : SEMANTIC. With the semantic at k, the colon is at k - 1 and
        // the type at k - 3; in "{ float4 pos : POSITION" that k is begin + 4. Other structs are
        // skipped unread.
        if (name == "VS_INPUT")
            for (std::size_t k = begin + 3; k < m_i; ++k)
                if (m_t[k - 1].text == ":")
                    file.vertexFormat |= FormatBit(m_t[k - 3].text, m_t[k].text);
        Accept(";");
        return true;
    }

    bool Technique(ParsedFile& file)
    {
        std::string name;
        std::size_t begin = 0;
        if (!NamedBlock(name, begin))
            return false;
        int passes = 0;
        int depth = 0;
        std::vector<std::string>& entries = file.passVertexEntries[name];
        for (std::size_t k = begin; k < m_i; ++k) {
            const std::string& t = m_t[k].text;
            // The opening brace at begin raises depth to 1, so "pass" counts only directly inside
            // the technique, not deeper within a pass body.
            depth += t == "{" ? 1 : t == "}" ? -1 : 0;
            passes += depth == 1 && t == "pass";
            // CompileShader ( vs_x , ENTRY
            if (t == "CompileShader" && k + 4 < m_i && m_t[k + 2].text.rfind("vs_", 0) == 0)
                entries.push_back(m_t[k + 4].text);
        }
        // A technique without passes is recorded with 0; it becomes an error only if Acquire picks
        // it.
        file.techniques.emplace_back(name, passes);
        return true;
    }

    // Members go through Declaration into the same flat parameter list as globals, and the
    // buffer's own name is dropped. The brace must follow that name directly.
    bool Buffer(ParsedFile& file)
    {
        ++m_i;
        std::string name;
        if (!Identifier(name) || !Accept("{"))
            return false;
        while (!Accept("}")) {
            if (m_i >= m_t.size() || !Declaration(file))
                return false;
        }
        Accept(";");
        return true;
    }

    // { return NAME ( NAME , float2 ( x , y ) ) ; } between the two token indices.
    bool PixelOffsetCall(std::size_t begin, std::size_t end, std::array<float, 2>& offset)
    {
        // A trial read over tokens that SkipBlock has already passed, so the cursor is put back
        // whatever the outcome.
        const std::size_t saved = m_i;
        m_i = begin;
        std::string callee, argument;
        // m_i == end demands that the call be the entire body: { return WideLine(input, float2(1,
        // -1)); } gives {1, -1}, and one more statement makes it false. On false, offset may be
        // half written.
        const bool ok = Accept("{") && Accept("return") && Identifier(callee) && Accept("(") && Identifier(argument) &&
                        Accept(",") && Accept("float2") && Accept("(") && Number(offset[0]) && Accept(",") &&
                        Number(offset[1]) && Accept(")") && Accept(")") && Accept(";") && Accept("}") && m_i == end;
        m_i = saved;
        return ok;
    }

    bool Number(float& value)
    {
        const bool negative = Accept("-");
        // Bool defaults share this path, so true and false read as 1 and 0.
        if (Peek() == "true" || Peek() == "false") {
            value = Peek() == "true" ? 1.0f : 0.0f;
            ++m_i;
            return true;
        }
        if (m_i >= m_t.size() || !m_t[m_i].number)
            return false;
        std::string text = m_t[m_i++].text;
        // strtof stops at the suffix, and the check of *end below would then reject "0.5f".
        if (!text.empty() && (text.back() == 'f' || text.back() == 'F'))
            text.pop_back();
        char* end = nullptr;
        value = std::strtof(text.c_str(), &end);
        if (!end || *end != '\0')
            return false;
        value = negative ? -value : value;
        return true;
    }

    // Reads one variable or function; both begin with TYPE NAME, and the round bracket tells them
    // apart. Initial values must be literals, even for static variables, and a function must have
    // a body.
    bool Declaration(ParsedFile& file)
    {
        bool isStatic = false;
        while (Peek() == "static" || Peek() == "const" || Peek() == "uniform" || Peek() == "extern" ||
               Peek() == "shared") {
            isStatic |= Peek() == "static";
            ++m_i;
        }
        std::string type, name;
        if (!Identifier(type) || !Identifier(name))
            return false;
        if (Peek() == "(") {
            if (!SkipBlock("(", ")"))
                return false;
            if (Accept(":") && !Identifier(type))
                return false;
            const std::size_t body = m_i;
            if (!SkipBlock("{", "}"))
                return false;
            // Helpers are recorded as well as shader entries. The stage form of Acquire checks its
            // entry points against this set.
            file.functions.insert(name);
            if (std::array<float, 2> offset{}; PixelOffsetCall(body, m_i, offset))
                file.pixelOffsets[name] = offset;
            return true;
        }
        ParameterDecl decl{UString::Intern(Win::FromUtf8(name)), ParamKind::Float, {}};
        // Must run before the semantic is read below, since that overwrites type.
        const bool known = KindOf(type, decl.kind);
        if (Accept("[")) {
            float elements = 0;
            // The range is tested before the cast, because converting a float beyond the int range
            // is undefined. "[4]" passes; "[0]", "[257]" and "[2.5]" do not.
            if (!Number(elements) || !Accept("]") || !(elements >= 1.0f && elements <= 256.0f) ||
                elements != static_cast<float>(static_cast<int>(elements)))
                return false;
            decl.elements = static_cast<int>(elements);
        }
        if (Accept(":") && !Identifier(type))
            return false;
        if (Accept("=")) {
            if (Peek() == "{") {
                ++m_i;
                // Values beyond the size of defaults are read and dropped, so a long array
                // initialiser still parses. If the brace is never closed, Number fails at the end
                // of the input.
                for (std::size_t k = 0; !Accept("}"); ++k) {
                    float v = 0;
                    if (!Number(v))
                        return false;
                    if (k < decl.defaults.size())
                        decl.defaults[k] = v;
                    Accept(",");
                }
            } else if (!Number(decl.defaults[0])) {
                return false;
            }
        }
        if (!Accept(";"))
            return false;
        // Unknown types and static variables are parsed to move the cursor on, but they do not
        // become parameters.
        if (known && !isStatic)
            file.parameters.push_back(decl);
        return true;
    }
};

bool ParseFile(const std::string& path, const ShaderMacro* macros, unsigned macroCount, ParsedFile& file,
               std::string& error)
{
    // Macros act by name alone here, and an entry with a null name is skipped, not taken as the
    // end of the list. On false, error is set and file may be partly filled.
    Preprocessor pre;
    for (unsigned i = 0; macros && i < macroCount; ++i)
        if (macros[i].name)
            pre.defines.insert(macros[i].name);
    if (!pre.Run(path, 0)) {
        error = pre.error;
        return false;
    }
    return Parser(Tokenise(pre.out)).Run(file, error);
}

// Gives for example "WIDE=1,FOG", where FOG has a null value. The order is kept and the text goes
// into the cache keys, so the same macros in another order compile again.
std::string MacroList(const ShaderMacro* macros, unsigned count)
{
    std::string list;
    for (unsigned i = 0; macros && i < count; ++i) {
        if (!macros[i].name)
            continue;
        list += list.empty() ? "" : ",";
        list += macros[i].name;
        if (macros[i].value)
            list += std::string("=") + macros[i].value;
    }
    return list;
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Traces the outcome; null after an error, else the effect, named after its file and macros.
IRenderEffect* MakeCompiled(const std::string& name, const std::string& macroList, const std::string& error,
                            std::vector<ParameterDecl> parameters, unsigned vertexFormat, int passes,
                            std::vector<std::array<float, 2>> pixelOffsets)
{
    // A non-empty error alone marks failure, and the other arguments are then ignored; that is why
    // Acquire may pass a pass count of -1 along with one.
    if (!error.empty()) {
        Trace::Append("nimbal.EffectCache.Compile " + name + " [" + macroList + "] failed: " + error);
        return nullptr;
    }
    Trace::Append("nimbal.EffectCache.Compile " + name + " [" + macroList + "]");
    auto* effect = new IRenderEffect(UString::Intern(Win::FromUtf8(name + "[" + macroList + "]")), std::move(parameters),
                                     vertexFormat);
    effect->PassCount(passes);
    effect->PassPixelOffsets(std::move(pixelOffsets));
    // The constructor does not collect the texture indices, so this call has to follow it.
    effect->InitializeTextureIndexMap();
    return effect;
}

} // namespace

// Counts attempts, failed ones included; a request met from the cache adds nothing.
int AEffectCache::CompileCount() const
{
    std::lock_guard lock(m_lock);
    return m_compiles;
}

// A key, if given, stands for the path in the cache: a second request with the same key, technique
// and macros gets the first effect even if its path differs. A failed compile is not stored, so
// the next request tries again.
IRenderEffect* AEffectCache::Acquire(const UString* key, const std::wstring& wpath, const UString* technique,
                                     const ShaderMacro* macros, unsigned macroCount, AVirtualDevice*)
{
    const std::string path = FilePath(wpath);
    const std::string macroList = MacroList(macros, macroCount);
    const std::string tech = technique ? technique->Utf8() : std::string();
    const std::string cacheKey = "file|" + (key ? key->Utf8() : path) + "|" + tech + "|" + macroList;
    // Held through the compile, so two threads asking for the same effect cannot both build it.
    std::lock_guard lock(m_lock);
    if (auto it = m_compiled.find(cacheKey); it != m_compiled.end())
        return it->second.get();
    ++m_compiles;
    ParsedFile file;
    std::string error;
    int passes = 0;
    std::vector<std::array<float, 2>> offsets;
    if (ParseFile(path, macros, macroCount, file, error)) {
        // passes is 0 until a technique is chosen and -1 for one without passes, which keeps the
        // two errors apart. Without a name the first technique is taken, even an empty one, since
        // -1 also ends the search.
        for (const auto& [name, count] : file.techniques)
            if (tech.empty() ? passes == 0 : name == tech) {
                passes = count > 0 ? count : -1;
                offsets = file.OffsetsOf(file.passVertexEntries[name]);
            }
        if (passes == 0)
            error = tech.empty() ? "no technique" : "no technique " + tech;
        else if (passes < 0)
            error = "technique without passes";
    }
    IRenderEffect* effect = MakeCompiled(BaseName(path), macroList, error, std::move(file.parameters), file.vertexFormat,
                                         passes, std::move(offsets));
    if (!effect)
        return m_error.get();
    m_compiled.emplace(cacheKey, effect);
    return effect;
}

IRenderEffect* AEffectCache::Acquire(const ShaderSourceFile* sources, unsigned sourceCount, const ShaderMacro* macros,
                                     unsigned macroCount, unsigned key, AVirtualDevice*)
{
    // No sources gives null, while a failed compile gives m_error.
    if (!sources || sourceCount == 0)
        return nullptr;
    const std::string macroList = MacroList(macros, macroCount);
    // With key 7, macro A=1 and entry VS of fx/a.fx at stage 1 this becomes
    // "stages|7|A=1|fx/a.fx#1:VS". The prefix keeps these keys apart from the "file|" ones in the
    // same map.
    std::string cacheKey = "stages|" + std::to_string(key) + "|" + macroList;
    for (unsigned i = 0; i < sourceCount; ++i) {
        cacheKey.append("|").append(FilePath(sources[i].path)).append("#").append(std::to_string(sources[i].stage));
        for (const UString* entry : sources[i].entryPoints)
            cacheKey.append(":").append(entry ? entry->Utf8() : std::string());
    }
    std::lock_guard lock(m_lock);
    if (auto it = m_compiled.find(cacheKey); it != m_compiled.end())
        return it->second.get();
    ++m_compiles;
    std::map<std::string, ParsedFile> files;
    std::string error, name;
    std::vector<ParameterDecl> parameters;
    unsigned vertexFormat = 0;
    int passes = 0;
    std::vector<std::array<float, 2>> offsets;
    for (unsigned i = 0; i < sourceCount && error.empty(); ++i) {
        const ShaderSourceFile& source = sources[i];
        const std::string path = FilePath(source.path);
        // A file used by several stages is parsed once; fresh is true only that first time, when
        // its parameters are merged too.
        auto [it, fresh] = files.try_emplace(path);
        if (fresh && !ParseFile(path, macros, macroCount, it->second, error))
            break;
        const ParsedFile& file = it->second;
        if (source.entryPoints.empty())
            error = "no entry point for stage " + std::to_string(source.stage);
        for (const UString* entry : source.entryPoints)
            if (error.empty() && (!entry || !file.functions.count(entry->Utf8())))
                error = "no entry point " + (entry ? entry->Utf8() : std::string("(null)"));
        // Stage 1 alone decides the vertex format and the pass count, one pass per entry point.
        if (source.stage == 1) {
            passes = static_cast<int>(source.entryPoints.size());
            vertexFormat = file.vertexFormat;
            std::vector<std::string> names;
            // A null entry has already set error, but the loop body runs on to its end, so null
            // has to be handled here too.
            for (const UString* entry : source.entryPoints)
                names.push_back(entry ? entry->Utf8() : std::string());
            offsets = file.OffsetsOf(names);
        }
        // A parameter declared in several files keeps its first declaration.
        if (fresh)
            for (const ParameterDecl& decl : file.parameters)
                if (std::none_of(parameters.begin(), parameters.end(),
                                 [&](const ParameterDecl& d) { return d.name == decl.name; }))
                    parameters.push_back(decl);
        name += (name.empty() ? "" : "+") + BaseName(path);
    }
    if (error.empty() && passes == 0)
        error = "no vertex stage";
    IRenderEffect* effect =
        MakeCompiled(name, macroList, error, std::move(parameters), vertexFormat, passes, std::move(offsets));
    if (!effect)
        return m_error.get();
    m_compiled.emplace(cacheKey, effect);
    return effect;
}

} // namespace Nimbal::Devices

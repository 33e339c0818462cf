// The Windows stand-in: window table, loader with DllMain, conversions.
#include "testkit/Platform.h"
#include "trace/Trace.h"
#include "win/Afx.h"
#include "win/Testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {
class WinTest : public ::testing::Test {
protected:
    void SetUp() override { Platform::Testing::ResetAll(); }
    void TearDown() override { Platform::Testing::ResetAll(); }
};

std::wstring LibraryPath()
{
    HMODULE self = nullptr;
    // The tests link the library: find it through one of its exported functions' folder.
    EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCWSTR>(&Trace::Clear), &self));
    wchar_t path[4096];
    std::wstring file(path, GetModuleFileNameW(self, path, 4096));
    return file.substr(0, file.find_last_of(L'/') + 1) + L"libNimbalFactory.so";
}
} // namespace

TEST_F(WinTest, WindowTableAnswersLikeWindows)
{
    HWND own = Win::Testing::CreateTestWindow(L"own");
    HWND foreign = Win::Testing::CreateTestWindow(L"foreign", WS_OVERLAPPEDWINDOW, 4242);
    HWND child = Win::Testing::CreateTestWindow(L"child", WS_CHILD | WS_VISIBLE, 0, own);
    EXPECT_TRUE(IsWindow(own));
    EXPECT_TRUE(IsWindow(GetDesktopWindow()));
    EXPECT_FALSE(IsWindow(nullptr));
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(0xDEAD)));
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(foreign, &pid), 1u);
    EXPECT_EQ(pid, 4242u);
    EXPECT_EQ(GetWindowThreadProcessId(reinterpret_cast<HWND>(0xDEAD), &pid), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(GetParent(child), own);
    EXPECT_FALSE(GetWindowLongPtrW(foreign, GWL_STYLE) & WS_VISIBLE);

    std::vector<HWND> seen;
    EnumWindows([](HWND w, LPARAM p) -> BOOL { reinterpret_cast<std::vector<HWND>*>(p)->push_back(w); return TRUE; },
                reinterpret_cast<LPARAM>(&seen));
    // Top-level windows only, in creation order; the desktop is not among them.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], own);
    EXPECT_EQ(seen[2], foreign);

    Win::Testing::DestroyTestWindow(own);
    EXPECT_FALSE(IsWindow(own));
    EXPECT_FALSE(DestroyWindow(GetDesktopWindow()));
}

TEST_F(WinTest, LoaderCallsDllMainAndFreesOnTheLastRelease)
{
    int modules = Win::Testing::ExtensionModuleCount();
    HMODULE first = LoadLibraryW(LibraryPath().c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Win::Testing::ExtensionModuleCount(), modules + 1);
    EXPECT_EQ(Win::Testing::DynLinkLibraryCount(), 1);
    HMODULE second = LoadLibraryW(LibraryPath().c_str());
    EXPECT_EQ(second, first);
    EXPECT_EQ(Trace::Count("mfc.AfxInitExtensionModule"), 1) << "DllMain attaches once";
    EXPECT_NE(GetProcAddress(first, "NimbalInitialize"), nullptr);
    EXPECT_NE(GetProcAddress(first, "NimbalTerminate"), nullptr);
    EXPECT_EQ(GetProcAddress(first, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(Trace::Count("mfc.AfxTermExtensionModule"), 0);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(Trace::Count("mfc.AfxTermExtensionModule"), 1);
    EXPECT_EQ(Win::Testing::ExtensionModuleCount(), modules);
    EXPECT_EQ(Win::Testing::DynLinkLibraryCount(), 0);
    EXPECT_FALSE(FreeLibrary(first)) << "a stale handle is refused";
    EXPECT_EQ(GetProcAddress(first, "NimbalInitialize"), nullptr);
}

TEST_F(WinTest, RefusedExtensionRegistrationFailsTheLoad)
{
    Win::Testing::FailAfxInitExtensionModule(true);
    EXPECT_EQ(LoadLibraryW(LibraryPath().c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    EXPECT_EQ(Win::Testing::DynLinkLibraryCount(), 0);
    Win::Testing::FailAfxInitExtensionModule(false);
    HMODULE module = LoadLibraryW(LibraryPath().c_str());
    ASSERT_NE(module, nullptr) << "a later load may succeed";
    FreeLibrary(module);
}

TEST_F(WinTest, MissingModuleIsNotFound)
{
    EXPECT_EQ(LoadLibraryW(L"/nonexistent/libNothing.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
}

TEST_F(WinTest, ExitIsInterceptedInTests)
{
    ExitProcess(3);
    EXPECT_EQ(Win::Testing::ExitCount(), 1);
    EXPECT_EQ(Win::Testing::LastExitCode(), 3u);
}

TEST(WinText, Utf8RoundTripsAndRepairsBadInput)
{
    std::wstring text = L"Bl\u00e5 \u20ac \U0001F600";
    EXPECT_EQ(Win::ToUtf8(text), "Bl\xc3\xa5 \xe2\x82\xac \xf0\x9f\x98\x80");
    EXPECT_EQ(Win::FromUtf8(Win::ToUtf8(text)), text);
    EXPECT_EQ(Win::FromUtf8("a\xff" "b"), L"a\ufffdb");
    EXPECT_EQ(Win::FromUtf8("\xe2\x82"), L"\ufffd\ufffd") << "a cut sequence is not read past its end";
    char small[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, small, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::wstring decoded;
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

// Each byte of what cannot be a character decodes as U+FFFD, as Windows answers it.
TEST_P(Utf8Decoding, RefusesWhatIsNotACharacter)
{
    EXPECT_EQ(Win::FromUtf8(GetParam().bytes), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Decoding,
    ::testing::Values(Utf8Case{"OverlongNul", "\xC0\x80", L"\uFFFD\uFFFD"},
                      Utf8Case{"OverlongTwoByteLead", "\xC1\xBF", L"\uFFFD\uFFFD"},
                      Utf8Case{"OverlongSlash", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"OverlongFourByte", "\xF0\x8F\xBF\xBF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"HighSurrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"LowSurrogate", "\xED\xBF\xBF", L"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"BeyondU10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"LeadBeyondF4", "\xF5\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"SmallestTwoByte", "\xC2\x80", L"\u0080"},
                      Utf8Case{"SmallestThreeByte", "\xE0\xA0\x80", L"\u0800"},
                      Utf8Case{"LastBeforeSurrogates", "\xED\x9F\xBF", L"\uD7FF"},
                      Utf8Case{"FirstAfterSurrogates", "\xEE\x80\x80", L"\uE000"},
                      Utf8Case{"SmallestFourByte", "\xF0\x90\x80\x80", L"\U00010000"},
                      Utf8Case{"LargestCharacter", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
                      Utf8Case{"RefusedThenAscii", "\xE0\x80\xAF/", L"\uFFFD\uFFFD\uFFFD/"}),
    [](const auto& info) { return std::string(info.param.name); });

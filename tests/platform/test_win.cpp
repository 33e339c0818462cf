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

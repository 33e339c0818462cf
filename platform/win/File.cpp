// CFile over the C library's files; paths in either separator, UTF-8 on disk.
#include "Internal.h"
#include "trace/Trace.h"
#include "win/Afx.h"
#include "win/Testing.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace {
// Armed by Win::Testing::FailNextFileWrite: the bytes the next write gets out before it fails.
std::optional<unsigned>& WriteFailure()
{
    // An optional tells an armed failure after 0 bytes from no failure at all.
    static std::optional<unsigned> failure;
    return failure;
}

std::string NativePath(LPCWSTR path)
{
    // Bytes can be replaced one by one, since no multi-byte UTF-8 character contains the byte of a
    // backslash. A drive letter is kept; only _wfopen maps it.
    std::string native = Win::ToUtf8(path);
    for (char& c : native)
        if (c == '\\')
            c = '/';
    return native;
}

DWORD ErrorOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return 3; // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return 5;   // ERROR_ACCESS_DENIED
    case ENOSPC: return 112; // ERROR_DISK_FULL
    default: return ERROR_INVALID_PARAMETER;
    }
}
} // namespace

CFile::~CFile() { Close(); }

BOOL CFile::Open(LPCWSTR path, UINT flags)
{
    Close();
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // modeCreate decides first and empties the file: with modeReadWrite it gives w+b, else wb.
    // Without it, either write flag gives r+b, which needs an existing file and keeps its content;
    // no write flag gives rb.
    const bool write = (flags & (modeWrite | modeReadWrite)) != 0;
    const char* mode = flags & modeCreate ? (flags & modeReadWrite ? "w+b" : "wb") : write ? "r+b" : "rb";
    Trace::Appendf("win.CFile.Open %s %s", NativePath(path).c_str(), mode);
    m_file = std::fopen(NativePath(path).c_str(), mode);
    if (!m_file) {
        SetLastError(ErrorOf(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CFile::Write(const void* data, UINT count)
{
    if (!m_file || (!data && count)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    UINT allowed = count;
    bool fails = false;
    // Works once, and fails even if all the bytes fit: armed with 4, a write of 10 puts out 4 and
    // a write of 3 puts out 3, and both return FALSE.
    if (auto& failure = WriteFailure(); failure) {
        allowed = std::min(count, *failure);
        failure.reset();
        fails = true;
    }
    const std::size_t written = std::fwrite(data, 1, allowed, static_cast<std::FILE*>(m_file));
    if (fails || written != count) {
        SetLastError(112); // ERROR_DISK_FULL
        return FALSE;
    }
    return TRUE;
}

UINT CFile::Read(void* data, UINT count)
{
    // A short count means the end of the file or an error; no last error is set.
    if (!m_file || !data)
        return 0;
    return static_cast<UINT>(std::fread(data, 1, count, static_cast<std::FILE*>(m_file)));
}

void CFile::Close()
{
    if (m_file)
        std::fclose(static_cast<std::FILE*>(m_file));
    // Cleared so that a second Close, or the destructor after one, does nothing.
    m_file = nullptr;
}

BOOL CFile::Remove(LPCWSTR path)
{
    if (!path || std::remove(NativePath(path).c_str()) != 0) {
        SetLastError(ErrorOf(errno));
        return FALSE;
    }
    return TRUE;
}

namespace {
std::string& DriveRoot()
{
    static std::string folder = "/tmp/nimbal-drives";
    return folder;
}
} // namespace

std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode)
{
    if (!path || !mode || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    std::string native = NativePath(path);
    // With the default folder, C:\data\a.txt has become C:/data/a.txt by now and opens as
    // /tmp/nimbal-drives/c/data/a.txt. The casts are needed because isalpha and tolower are
    // undefined for negative char values.
    if (native.size() >= 2 && native[1] == ':' && std::isalpha(static_cast<unsigned char>(native[0])))
        native = DriveRoot() + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(native[0]))) +
                 native.substr(2);
    Trace::Appendf("win._wfopen %s %s", native.c_str(), Win::ToUtf8(mode).c_str());
    return std::fopen(native.c_str(), Win::ToUtf8(mode).c_str());
}

namespace Win::Testing {
void FailNextFileWrite(unsigned bytesWritten) { WriteFailure() = bytesWritten; }
void SetDriveFolder(const std::string& folder) { DriveRoot() = folder; }
// Maps the letter as _wfopen does, so a test can put files where it will look.
std::string DriveFolder(char drive)
{
    return DriveRoot() + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(drive)));
}
void ResetFile()
{
    WriteFailure().reset();
    // Must match the initial value in DriveRoot.
    DriveRoot() = "/tmp/nimbal-drives";
}
} // namespace Win::Testing

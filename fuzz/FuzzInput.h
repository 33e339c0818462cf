#pragma once
// What the targets share: a reader over the fuzzer's bytes, a scratch folder per process,
// and a started factory for the targets that drive the library as the host does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>

class GRxDMDisplay;
class GRxDMDrawTarget;
class GRxDMFactory;
class GRxDirectCamera;

namespace Fuzz {

// Takes values off the front of the input; once it is used up, every value reads as 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    template <class T>
    T Take()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        const std::size_t count = std::min(sizeof(T), m_size - m_at);
        if (count)
            std::memcpy(&value, m_data + m_at, count);
        m_at += count;
        return value;
    }
    // The rest of the input, as text.
    std::string Rest()
    {
        std::string text(reinterpret_cast<const char*>(m_data + m_at), m_size - m_at);
        m_at = m_size;
        return text;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// A folder of this process's own under the temporary folder, removed at exit.
const std::filesystem::path& ScratchFolder();
void WriteFile(const std::filesystem::path& path, const std::string& text);

// A factory started once per process on the healthy default platform (Direct3D 12), and
// deleted at exit. What a target makes on it and registers with std::atexit afterwards is
// released before it. A script given to the first call edits the platform before the start.
GRxDMFactory* StartedFactory(void (*script)() = nullptr);

// A display of 64 by 48 pixels on a window of its own, attached once on the started factory
// and deleted before it; null when it cannot be attached.
GRxDMDisplay* StartedDisplay();
// A draw target attached to the started display for the whole run, as a host keeps a view's,
// deleted before the display; null when it cannot be attached.
GRxDMDrawTarget* StartedTarget();
// A parallel view 16 by 12 units round the origin: 4 pixels a unit on the display.
GRxDirectCamera ParallelView();

} // namespace Fuzz

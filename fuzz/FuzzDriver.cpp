// A libFuzzer-compatible driver that needs no libFuzzer: it runs every file of the corpus
// folders (or the files) it is given, then a bounded, seeded mutation loop over them.
//   fuzz_x [-runs=N] [-seed=S] [-max_len=N] corpus_dir_or_file...  (other -flags are ignored)
// -runs counts the mutated inputs; the same seed replays the same inputs. Before each
// input the driver writes it to fuzz-crash-<target>.bin in the working folder and
// removes that file on success, so that a crash leaves its input behind to replay.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target may leave it out: its address is then null, which main tests before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<std::uint8_t>;

// SplitMix64: small, and the same sequence on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next()
    {
        // The state moves by a fixed odd step, so it takes all 2^64 values before repeating and
        // any seed will do, zero included.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, bound); bound > 0.
    std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }

private:
    std::uint64_t m_state;
};

// Values that sit at the edges parsers and conversions get wrong.
const std::vector<Bytes>& InterestingChunks()
{
    static const std::vector<Bytes> chunks = [] {
        std::vector<Bytes> list;
        for (const char* text : {"0", "-1", "2147483647", "-2147483648", "2147483648", "4294967295", "1e308", "-1e308",
                                 "1e-308", "nan", "inf", "-inf", "0x7fffffff", ";", ";;", "=", ",", "/", "\\", "#",
                                 "\n", " ", "\"", "{", "}", "(", ")", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
            list.emplace_back(text, text + std::strlen(text));
        for (std::uint64_t raw : {0x7FF8000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                                  0x7FEFFFFFFFFFFFFFull, 0x0000000000000001ull, 0x41E0000000000000ull,
                                  0xC1E0000000200000ull, 0x8000000000000000ull}) {
            Bytes b(8);
            std::memcpy(b.data(), &raw, 8);
            list.push_back(b);
        }
        for (std::uint32_t raw : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x7FC00000u, 0x7F800000u, 0x4F000000u}) {
            Bytes b(4);
            // Copied in the machine's own byte order: on a little-endian one 0x7FFFFFFF becomes FF
            // FF FF 7F.
            std::memcpy(b.data(), &raw, 4);
            list.push_back(b);
        }
        return list;
    }();
    return chunks;
}

// Changes data in place by one to four random edits. The corpus must hold at least one entry,
// since Below(0) would divide by zero; main sees to that. The order of the draws from random is
// part of what a seed replays, so adding or reordering one changes all later inputs.
void Mutate(Bytes& data, const std::vector<Bytes>& corpus, Random& random, std::size_t maxLength)
{
    const int steps = 1 + static_cast<int>(random.Below(4));
    for (int step = 0; step < steps; ++step) {
        // The bound counts the cases, default being number 6; a new case needs a larger bound to
        // be reached.
        switch (random.Below(7)) {
        case 0: // flip a bit
            if (!data.empty())
                data[random.Below(data.size())] ^= static_cast<std::uint8_t>(1u << random.Below(8));
            break;
        case 1: // set a byte
            if (!data.empty())
                data[random.Below(data.size())] = static_cast<std::uint8_t>(random.Next());
            break;
        case 2: { // insert bytes
            // The position may equal the size, which appends, so this also works on empty data.
            const std::size_t at = random.Below(data.size() + 1), count = 1 + random.Below(8);
            Bytes bytes(count);
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(random.Next());
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
            break;
        }
        case 3: { // erase a run
            if (data.empty())
                break;
            const std::size_t at = random.Below(data.size());
            // Bounded by what remains after the start, so the run cannot pass the end: with 10
            // bytes and a start of 7 it erases 1 to 3. The input may become empty.
            const std::size_t count = 1 + random.Below(std::min<std::size_t>(16, data.size() - at));
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + count));
            break;
        }
        case 4: { // splice a run of another input
            // This may be the very entry that data was copied from, but it is never data itself,
            // so inserting from it directly is valid.
            const Bytes& other = corpus[random.Below(corpus.size())];
            if (other.empty())
                break;
            const std::size_t from = random.Below(other.size());
            const std::size_t count = 1 + random.Below(std::min<std::size_t>(64, other.size() - from));
            const std::size_t at = random.Below(data.size() + 1);
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                        other.begin() + static_cast<std::ptrdiff_t>(from + count));
            break;
        }
        case 5: { // overwrite with an interesting value
            const Bytes& chunk = InterestingChunks()[random.Below(InterestingChunks().size())];
            const std::size_t at = random.Below(data.size() + 1);
            // Writes over existing bytes and appends what reaches past the end: a 4-byte chunk at
            // position 3 of 5 bytes replaces two, adds two and leaves 7.
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                if (at + i < data.size())
                    data[at + i] = chunk[i];
                else
                    data.push_back(chunk[i]);
            }
            break;
        }
        default: { // duplicate a run
            if (data.empty())
                break;
            const std::size_t from = random.Below(data.size());
            const std::size_t count = 1 + random.Below(std::min<std::size_t>(32, data.size() - from));
            // A copy, because a vector must not be given a range of its own elements to insert.
            const Bytes run(data.begin() + static_cast<std::ptrdiff_t>(from),
                            data.begin() + static_cast<std::ptrdiff_t>(from + count));
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(random.Below(data.size() + 1)), run.begin(), run.end());
            break;
        }
        }
    }
    // Cut once after the last step, so data may exceed the limit in between. Corpus inputs run
    // unmutated do not pass through here and keep their full length.
    if (data.size() > maxLength)
        data.resize(maxLength);
}

// An empty file gives an empty input and still counts as read.
bool ReadFile(const std::filesystem::path& path, Bytes& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Keeps the input on disk while it runs: a crash leaves it behind.
class CrashFile {
public:
    explicit CrashFile(std::string path) : m_path(std::move(path)) {}
    void Run(const Bytes& input)
    {
        {
            // The inner block closes the stream, and so flushes it, before the target runs;
            // otherwise a crash could lose bytes still in the buffer.
            std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
        // The error code keeps a failed removal from throwing and ending the run.
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }

private:
    std::string m_path;
};

// Matches by prefix, with the equals sign part of the name, and leaves value alone when there is
// no match. Text that is not a number reads as 0, so -runs=abc mutates nothing.
bool Option(const char* arg, const char* name, long long& value)
{
    const std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0)
        return false;
    value = std::atoll(arg + length);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before the arguments are parsed, because it receives pointers to argc and argv and may
    // change both.
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    // Without -runs only the corpus inputs are run.
    long long runs = 0, seed = 1, maxLength = 4096;
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (Option(argv[i], "-runs=", runs) || Option(argv[i], "-seed=", seed) || Option(argv[i], "-max_len=", maxLength))
            continue;
        // An input whose name starts with a dash must therefore be given with a folder, as in
        // ./-name.
        if (argv[i][0] == '-') // libFuzzer's other flags mean nothing here
            continue;
        inputs.emplace_back(argv[i]);
    }

    std::vector<Bytes> corpus;
    for (const auto& input : inputs) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        // A path that does not exist is not a directory either, so it is taken as a file and ends
        // the program with 2 when it cannot be read.
        if (std::filesystem::is_directory(input, error)) {
            // Takes the files directly in the folder and does not descend into subfolders.
            for (const auto& entry : std::filesystem::directory_iterator(input, error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end()); // the same order, and so the same mutations, everywhere
        } else {
            files.push_back(input);
        }
        for (const auto& file : files) {
            Bytes bytes;
            if (!ReadFile(file, bytes)) {
                std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
                return 2;
            }
            corpus.push_back(std::move(bytes));
        }
    }
    // With no inputs, one empty one stands in, so that the mutation loop has an entry to pick; the
    // final count then reports 1 seed input.
    if (corpus.empty())
        corpus.emplace_back();

    const std::string name = std::filesystem::path(argv[0]).filename().string();
    // Absolute: a target may change the working folder.
    CrashFile crash((std::filesystem::current_path() / ("fuzz-crash-" + name + ".bin")).string());
    const auto start = std::chrono::steady_clock::now();
    for (const Bytes& input : corpus)
        crash.Run(input);
    // One generator serves the whole loop, so reaching a given run again takes the same corpus and
    // -max_len as well as the seed, and all the runs before it.
    Random random(static_cast<std::uint64_t>(seed));
    for (long long run = 0; run < runs; ++run) {
        // A fresh copy each time: mutations do not build up from run to run, and the corpus stays
        // as loaded.
        Bytes input = corpus[random.Below(corpus.size())];
        // A limit of zero or less becomes 1; a negative one cast directly would turn into a huge
        // size and cut nothing.
        Mutate(input, corpus, random, static_cast<std::size_t>(std::max(1ll, maxLength)));
        crash.Run(input);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Reached only when every input has returned, as a crash ends the process earlier.
    std::printf("%s: %zu seed inputs and %lld mutated inputs in %.2f s, no crash\n", name.c_str(), corpus.size(), runs,
                seconds);
    return 0;
}

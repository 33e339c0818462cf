// Reading a graphics cache's document (1,000 containers of a dozen keys; --size sets the
// container count): the serialization's reader taking the text into its containers, beside
// the JSON library parsing the same text and walking every value of it.
#include "BenchMain.h"

#include "nimbal/Serialization.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

namespace {

// Containers as a display list's items write them: links, numbers, a colour, a matrix and a
// name each.
std::string Document(std::int64_t containers)
{
    std::string text = "{\"format\":\"NimbalCache\",\"version\":1,\"containers\":[";
    for (std::int64_t id = 1; id <= containers; ++id) {
        const std::string n = std::to_string(id);
        text += id > 1 ? "," : "";
        text += "{\"id\":" + n + ",\"store\":\"objects\",\"class\":\"GRxRenderItem\",\"keys\":[";
        // Ids run from 1, so the 0 written by the last container is no container's id and ends the
        // chain: of 1,000, number 999 links to 1000 and number 1000 to 0.
        text += "[\"next\",\"link\"," + std::to_string(id < containers ? id + 1 : 0) + "],";
        text += "[\"visible\",\"bool\",true],[\"priority\",\"int\"," + std::to_string(id % 5) + "],";
        // The product is taken before the remainder, which keeps the value within 0 to 255: id 40
        // gives 280 and so 24.
        text += "[\"flags\",\"uint\"," + std::to_string(id * 7 % 256) + "],";
        text += "[\"width\",\"float\",1.5],[\"colour\",\"floats\",[0.25,0.5," + std::to_string(id % 100) + ",1]],";
        text += "[\"world\",\"matrix\",[1,0,0,0,0,1,0,0,0,0,1,0," + n + ",2.5,-3,1]],";
        text += "[\"name\",\"text\",\"item " + n + "\"],[\"kind\",\"typed\",[3,1," + std::to_string(id % 9) + "]],";
        text += "[\"box\",\"floats\",[-1,-1,-1,1,1,1]],[\"depth\",\"floats\",[0,1]],[\"layer\",\"int\",2]]}";
    }
    text += "],\"roots\":[1],\"strings\":[\"objects\"],\"resources\":[]}";
    return text;
}

void BM_ReadGraphicsCache(benchmark::State& state)
{
    const std::string text = Document(state.range(0));
    Nimbal::Serialization::SerializerCache serializers;
    // The driver is given the serializers' address, so they are declared first and outlive it.
    // Both are made once, outside the timed loop, and every pass reads into the same driver.
    Nimbal::Serialization::IDataDriver driver(&serializers);
    std::string error;
    for (auto _ : state)
        if (!driver.FromJson(text, std::string(), &error)) {
            state.SkipWithError(("the document was refused: " + error).c_str());
            return;
        }
    // Checked after the last pass: the driver must hold one document's containers, so a reader
    // that added each pass to the one before would fail here too.
    if (driver.ContainerCount() != static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("a container was not read");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0)); // containers
}

// Every value visited: numbers summed, strings measured.
double Walk(const cJSON* node)
{
    // Siblings are followed by the loop and children by recursion, so the stack grows with the
    // nesting and not with the number of containers. A null node sums to 0, which ends the descent
    // at a leaf.
    double sum = 0;
    for (; node; node = node->next) {
        if (cJSON_IsNumber(node))
            sum += node->valuedouble;
        else if (cJSON_IsString(node))
            sum += static_cast<double>(std::strlen(node->valuestring));
        else if (cJSON_IsTrue(node))
            sum += 1;
        // Object members carry their key here and array elements have none: {"id":7} adds 7 for
        // the number and 2 for the key.
        if (node->string)
            sum += static_cast<double>(std::strlen(node->string));
        sum += Walk(node->child);
    }
    return sum;
}

void BM_ParseAndWalkJson(benchmark::State& state)
{
    const std::string text = Document(state.range(0));
    for (auto _ : state) {
        cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
        if (!root) {
            state.SkipWithError("the document did not parse");
            return;
        }
        benchmark::DoNotOptimize(Walk(root));
        // The caller owns the parsed tree. Freeing it in the loop keeps memory level and puts the
        // release in the measured time.
        cJSON_Delete(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t containers : BenchMain::Sizes({1000})) {
        benchmark::RegisterBenchmark("BM_ReadGraphicsCache", BM_ReadGraphicsCache)->Arg(containers)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_ParseAndWalkJson", BM_ParseAndWalkJson)->Arg(containers)->Unit(benchmark::kMicrosecond);
    }
    BenchMain::Anchor("BM_ReadGraphicsCache", "BM_ParseAndWalkJson");
}

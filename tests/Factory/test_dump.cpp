// The scene-dump hub, its records and auto dumper, the dump library's loading and "nimballog".
#include "Factory/DMdump.h"
#include "Factory/DMsettings.h"

#include "host/UTxTextCommand.h"
#include "testkit/Platform.h"
#include "trace/Trace.h"
#include "win/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// Mended: a bare name is looked for in the library's folder, not at the root of drive C, and
// the usage says so in the refusal's words.
const std::wstring kUsage = L"Usage: nimballog [{<Full path>.dll | <File name>.dll which is in the folder of the "
                            L"graphics library | debug_DLL: -d | optimize_DLL: -o | End: -e}]\r\n";
// Compared as a whole, line end included. One of the tests below also requires its words for the
// folder to occur in the usage.
const std::wstring kRefused =
    L"nimballog: give a full path, or the name of a file in the folder of the graphics library\r\n";
// The build defines the macro as a narrow literal, and joining it to an empty wide one makes the
// whole a wide literal. The three names belong to the three variants of DumpPlugin.cpp.
const std::wstring kPlugin = L"" DUMP_PLUGIN;
const std::wstring kPluginKeeps = L"" DUMP_PLUGIN_KEEPS;
const std::wstring kPluginNoExports = L"" DUMP_PLUGIN_NO_EXPORTS;
// Must equal kSpyID in DumpPlugin.cpp; the two are separate constants, and nothing but the tests
// ties them together.
constexpr NimbalDumper::_SpyID kPluginSpyID = 42;

// The tests and the library share one output folder.
std::wstring BinFolder()
{
    // Resolves the link to the running program, so the result does not depend on the working
    // directory. The slash at the end lets callers append a bare file name.
    return std::filesystem::canonical("/proc/self/exe").parent_path().wstring() + L"/";
}

// Makes a typed pointer out of the address of an int. The tests use such pointers as identities to
// compare and hand on; no object of type T exists behind them, so they must not be dereferenced.
template <class T>
T* Fake(int& storage)
{
    return reinterpret_cast<T*>(&storage);
}

// What the dump library does with the library's calls, seen from its side.
std::vector<std::string> DumpSteps()
{
    // Keeps the plugin's lines and the freeing of a library in the order in which they were
    // logged, which is what the unload tests are about.
    std::vector<std::string> steps;
    // The line for FreeLibrary is cut down to its name, so the expected lists don't have to spell
    // out what follows it.
    for (const std::string& line : Trace::Lines())
        if (line.starts_with("dumpplugin."))
            steps.push_back(line);
        else if (line.starts_with("win.FreeLibrary"))
            steps.push_back("win.FreeLibrary");
    return steps;
}

// An implementor that writes down each call. It can play a not-ready one through the ready field.
class RecordingImpl : public NimbalDumperImpl {
public:
    // The last field is sampled from the process-wide hub during the call, since the flag is
    // lowered again before a test could look.
    struct Variant {
        NimbalDumper::_DumpDataID kind;
        IData4Dump* record;
        std::string title;
        bool flag;
        bool dumpingWorld;
    };

    bool IsReady() override { return ready; }
    int Log(const char* format, va_list args) override
    {
        // A longer message would be cut in the stored text, while the returned length would still
        // be that of the full message, as vsnprintf defines it.
        char text[256];
        int length = std::vsnprintf(text, sizeof text, format, args);
        logged = text;
        return length;
    }
    void DumpVariantData(NimbalDumper::_DumpDataID kind, IData4Dump* record, const char* title, bool flag) override
    {
        // A null title is stored as an empty one, because a std::string must not be built from
        // null.
        variants.push_back({kind, record, title ? title : "", flag, NimbalDumper::GetInstance().IsDumpingWolrd()});
    }
    // A null entry is recorded too: it is the notice that the implementor was removed without a
    // successor.
    void OnReplaced(NimbalDumperImpl* replacement) override { replacements.push_back(replacement); }

    bool ready = true;
    std::string logged;
    std::vector<Variant> variants;
    std::vector<NimbalDumperImpl*> replacements;
};

// Adds to a counter when it is deleted. The counter is held by reference and has to outlive the
// spy; in RecordingMaker it is a member of the maker.
class CountedSpy : public GRxSpy {
public:
    explicit CountedSpy(int& deaths) : m_deaths(deaths) {}
    ~CountedSpy() override { ++m_deaths; }

private:
    int& m_deaths;
};

// Records what it was given while the record is alive.
class RecordingMaker : public GRxSpyMaker {
public:
    // Holds copies of the record's answers, because an auto dumper that wraps a pointer has its
    // own record, which ends with it. The stored record pointer serves for comparison only.
    struct Made {
        NimbalDumper::_DumpDataID id;
        IData4Dump* record;
        NimbalDumper::_DumpDataID recordID;
        void* world;
        void* node;
        void* data;
    };

    // The counter is optional; tests that don't care about the maker's end leave it out.
    explicit RecordingMaker(int* deaths = nullptr) : m_deaths(deaths) {}
    ~RecordingMaker() override
    {
        // Lets a test see that the hub deleted the maker, at a time when the maker itself can no
        // longer be asked.
        if (m_deaths)
            ++*m_deaths;
    }
    GRxSpy* CreateSpy(NimbalDumper::_DumpDataID id, IData4Dump* record) override
    {
        // NodeData() is not part of the common record interface used here, so the cast finds out
        // whether this is a node record. For the other kinds the node is noted as null.
        auto* node = dynamic_cast<NimbalRenderNodeData*>(record);
        made.push_back({id, record, record->DID(), record->WorldData(), node ? node->NodeData() : nullptr,
                        record->VoidData()});
        // The auto dumper deletes the spy it is given. lastSpy may thus point to a deleted object
        // later and is used for its address alone.
        return lastSpy = new CountedSpy(spyDeaths);
    }

    std::vector<Made> made;
    GRxSpy* lastSpy = nullptr;
    int spyDeaths = 0;

private:
    int* m_deaths;
};

// The hub, the loaded library and the configured paths are shared by the whole process, so the
// fixture puts them back after each test.
class DumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        // Saved because one of the tests points these settings at the plugin.
        m_debugPath = DMSettings::NimbalDumpDebugPath;
        m_path = DMSettings::NimbalDumpPath;
    }
    void TearDown() override
    {
        // The library goes first, while its unregister function and the objects it registered can
        // still run. What the test itself registered is dropped afterwards.
        __UnloadNimbalDump();
        NimbalDumper::GetInstance().ReleaseRegistrations();
        // This flag is not a registration, so it is lowered separately; left up, it would make
        // IsDumpingWolrd() true in the next test.
        NimbalDumper::GetInstance().IsDumpingMainWorld(false);
        DMSettings::NimbalDumpDebugPath = m_debugPath;
        DMSettings::NimbalDumpPath = m_path;
        // Comes last, so that what the unloading wrote on the call log does not reach the next
        // test.
        Platform::Testing::ResetAll();
    }

    static NimbalDumper& Hub() { return NimbalDumper::GetInstance(); }

    // The implementor is a member so that it outlives the hub's last notice in TearDown.
    RecordingImpl m_impl;

private:
    // The values found at set-up, restored in TearDown().
    std::wstring m_debugPath, m_path;
};
} // namespace

// --- The hub

TEST_F(DumpTest, ANewImplementorReplacesTheOldOneWithANotice)
{
    // Declared outside the block, because the hub still notifies its implementor in its
    // destructor.
    RecordingImpl first, second;
    {
        // A hub of the test's own and not the shared one, so that its end can be observed.
        NimbalDumper hub;
        hub.RegisterImpl(&first);
        hub.RegisterImpl(&second);
        EXPECT_EQ(hub.Implementor(), &second);
        // The old implementor learns who follows it, and the new one gets no notice on being
        // registered.
        EXPECT_EQ(first.replacements, std::vector<NimbalDumperImpl*>{&second});
        EXPECT_TRUE(second.replacements.empty());
    }
    // The hub's end is the last replacement.
    EXPECT_EQ(second.replacements, std::vector<NimbalDumperImpl*>{nullptr});
}

// The hub owns its makers. Registering for an id deletes the maker that was there, null leaves the
// id empty, and other ids are untouched.
TEST_F(DumpTest, RegisterSpyMakerReplacesRemovesOrInserts)
{
    struct Case {
        const char* name;
        bool existing;   // id 7 has a maker before
        bool replacement; // a new maker rather than null
        bool oldDeleted;
        bool entry;
    };
    // The rows are the four combinations of a maker before or not, and a new maker or null.
    const Case cases[] = {
        {"null removes and deletes", true, false, true, false},
        {"null on an id without maker does nothing", false, false, false, false},
        {"a new maker replaces and deletes the old", true, true, true, true},
        {"a new maker is inserted", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Separate counters for the old, the new and the uninvolved maker show exactly which one
        // was deleted.
        int oldDeaths = 0, otherDeaths = 0, newDeaths = 0;
        auto* other = new RecordingMaker(&otherDeaths);
        {
            NimbalDumper hub;
            hub.RegisterSpyMaker(9, other);
            if (c.existing)
                hub.RegisterSpyMaker(7, new RecordingMaker(&oldDeaths));
            auto* replacement = c.replacement ? new RecordingMaker(&newDeaths) : nullptr;
            hub.RegisterSpyMaker(7, replacement);

            // Checked while the hub is alive, so the deletion belongs to the registration and not
            // to the hub's end.
            EXPECT_EQ(oldDeaths, c.oldDeleted ? 1 : 0);
            EXPECT_EQ(hub.SpyMaker(7), c.entry ? replacement : nullptr);
            EXPECT_EQ(hub.SpyMaker(9), other);
            EXPECT_EQ(otherDeaths, 0);
        }
        // The hub owns what it still holds.
        EXPECT_EQ(otherDeaths, 1);
        // The replacement died with the hub. Together with the earlier checks this means each
        // maker is deleted once.
        EXPECT_EQ(newDeaths, c.replacement ? 1 : 0);
    }
}

// Dumping takes three things at once: an implementor, its readiness, and a mode that dumps.
TEST_F(DumpTest, IsDumpingDataNeedsAReadyImplementorThatDumps)
{
    struct Case {
        bool registered;
        bool ready;
        NimbalDumperImpl::_DumpMode mode;
        bool dumping;
    };
    // Modes 0 and 1 do not dump, 2 and 3 do. Each of the first two rows breaks another condition
    // while the mode would allow dumping.
    const Case cases[] = {
        {false, true, 2, false}, {true, false, 2, false}, {true, true, 0, false},
        {true, true, 1, false},  {true, true, 2, true},   {true, true, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "registered " << c.registered << " ready " << c.ready << " mode " << c.mode);
        m_impl.ready = c.ready;
        m_impl.DumpMode(c.mode);
        // The hub is shared by all rows, so each row sets or removes the implementor explicitly.
        Hub().RegisterImpl(c.registered ? &m_impl : nullptr);
        EXPECT_EQ(NimbalDumper::IsDumpingData(), c.dumping);
        EXPECT_EQ(NimbalDumper::GetImplementor(), c.registered ? &m_impl : nullptr);
    }
}

// Minus one means that nothing was forwarded, either for lack of an implementor or for lack of a
// format.
TEST_F(DumpTest, LogForwardsTheArgumentsOrAnswersMinusOne)
{
    EXPECT_EQ(Hub().Log("frame %d of %s", 7, "world"), -1);
    Hub().RegisterImpl(&m_impl);
    // "frame 7 of world" has 16 characters, so this is the implementor's own result handed
    // through.
    EXPECT_EQ(Hub().Log("frame %d of %s", 7, "world"), 16);
    EXPECT_EQ(m_impl.logged, "frame 7 of world");
    // A null format is turned away by the hub although an implementor is registered; the recording
    // one would have passed it on to vsnprintf.
    EXPECT_EQ(Hub().Log(nullptr), -1);
}

// The flag must be up while the implementor works on a world and down again afterwards. Kinds 4, 5
// and 8 count as worlds.
TEST_F(DumpTest, WorldKindsRaiseTheDumpingWorldFlagForTheCall)
{
    Hub().RegisterImpl(&m_impl);
    // The same world record is used for all kinds, so it is the kind passed in the call, not the
    // record's own, that raises the flag.
    NimbalWorldData record(nullptr);
    const struct {
        NimbalDumper::_DumpDataID kind;
        bool world;
    } cases[] = {{4, true}, {5, true}, {8, true}, {6, false}, {1, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        m_impl.variants.clear();
        Hub().DumpVariantData(c.kind, &record, "scene", true);
        ASSERT_EQ(m_impl.variants.size(), 1u);
        EXPECT_EQ(m_impl.variants[0].kind, c.kind);
        EXPECT_EQ(m_impl.variants[0].record, &record);
        EXPECT_EQ(m_impl.variants[0].title, "scene");
        EXPECT_TRUE(m_impl.variants[0].flag);
        // Seen from inside the call; the check after it looks at the state once the call is over.
        EXPECT_EQ(m_impl.variants[0].dumpingWorld, c.world);
        EXPECT_FALSE(Hub().IsDumpingWolrd());
    }
    // A main world being dumped stays marked after a nested world record.
    Hub().IsDumpingMainWorld(true);
    // The nested call must restore the mark it found. Simply lowering the flag would end the main
    // world's dump too early.
    Hub().DumpVariantData(4, &record, nullptr, false);
    EXPECT_TRUE(Hub().IsDumpingWolrd());

    Hub().IsDumpingMainWorld(false);
    Hub().RegisterImpl(nullptr);
    // With no implementor there is nothing to call, and the flag must not be left up either.
    Hub().DumpVariantData(4, &record, "scene", false);
    EXPECT_FALSE(Hub().IsDumpingWolrd());
}

// Without an implementor both calls are dropped. With one, nodes are collected once each, and a
// new device context starts the collection afresh.
TEST_F(DumpTest, LODNodesAndTheDeviceContextNeedAnImplementor)
{
    int a = 0, b = 0, gc = 0, device = 0;
    auto* nodeA = Fake<Nimbal::Graphics::RenderNode>(a);
    Hub().AddLODNode(nodeA);
    EXPECT_EQ(Hub().LODNodeSize(), 0u);
    Hub().SetDeviceContext(Fake<Nimbal::Graphics::SMxGraphicsContext>(gc), nullptr, nullptr, false);
    // m_impl is not registered yet, so the context cannot have reached it.
    EXPECT_EQ(m_impl.CurrentGC(), nullptr);

    Hub().RegisterImpl(&m_impl);
    // Four calls leave two nodes: the repeated one is not counted again and null is ignored.
    Hub().AddLODNode(nodeA);
    Hub().AddLODNode(nodeA);
    Hub().AddLODNode(Fake<Nimbal::Graphics::RenderNode>(b));
    Hub().AddLODNode(nullptr);
    EXPECT_EQ(Hub().LODNodeSize(), 2u);

    // Gives the counter a value other than zero, so that the reset below can be seen.
    m_impl.LODNodeCount(5);
    // The plus turns the lambda into a plain function pointer, the form in which the hub passes
    // the callback on.
    auto callback = +[](Nimbal::Graphics::RenderNode* node) { return node != nullptr; };
    Hub().SetDeviceContext(Fake<Nimbal::Graphics::SMxGraphicsContext>(gc),
                           Fake<Nimbal::Devices::AVirtualDevice>(device), callback, false);
    // The hub forgets its nodes and the implementor's count returns to zero in the same call,
    // which keeps the two in step.
    EXPECT_EQ(Hub().LODNodeSize(), 0u);
    EXPECT_EQ(m_impl.CurrentGC(), Fake<Nimbal::Graphics::SMxGraphicsContext>(gc));
    EXPECT_EQ(m_impl.CurrentDevice(), Fake<Nimbal::Devices::AVirtualDevice>(device));
    // Follows the last argument of SetDeviceContext(); a newly made implementor answers true here.
    EXPECT_FALSE(m_impl.IsOrgWorldDirty());
    EXPECT_EQ(m_impl.LODNodeCount(), 0);
    // Called through the implementor, which shows that the callback arrived and that its result
    // comes back.
    EXPECT_TRUE(m_impl.BridgeCallback(nodeA));
    EXPECT_FALSE(m_impl.BridgeCallback(nullptr));
}

// Describes what a library gets from the base class if it overrides nothing: it is ready and in
// dumping mode at once, so registering it is enough to start dumping.
TEST_F(DumpTest, DefaultImplementorBody)
{
    NimbalDumperImpl body;
    EXPECT_TRUE(body.IsReady());
    EXPECT_EQ(body.DumpMode(), 2u);
    EXPECT_TRUE(body.IsDumpingData());
    EXPECT_TRUE(body.IsOrgWorldDirty());
    // With no callback set, the answer is false and no call is made.
    EXPECT_FALSE(body.BridgeCallback(nullptr));
    // The setter adds and does not assign: 3 and then 4 give 7.
    body.LODNodeCount(3);
    body.LODNodeCount(4);
    EXPECT_EQ(body.LODNodeCount(), 7);
    body.DumpMode(1);
    EXPECT_FALSE(body.IsDumpingData());

    // A copy takes over the count and the mode as they stand, not the defaults.
    NimbalDumperImpl copy(body);
    EXPECT_EQ(copy.LODNodeCount(), 7);
    EXPECT_EQ(copy.DumpMode(), 1u);
}

// --- Records and the auto dumper

TEST_F(DumpTest, TitleKeepsAtMost126Characters)
{
    // The rows at 126 and 127 characters mark the limit: the first is kept whole, the second loses
    // its last character. Nothing is reported when a title is cut.
    const struct {
        const char* name;
        std::string title;
        std::string kept;
    } cases[] = {
        {"short", "World 1", "World 1"},
        {"empty", "", ""},
        {"126", std::string(126, 'a'), std::string(126, 'a')},
        {"127", std::string(127, 'b'), std::string(126, 'b')},
        {"long", std::string(400, 'c') + "tail", std::string(126, 'c')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NimbalVoidData record(nullptr);
        // Sets an older title first. It has eight characters and "World 1" has seven, so a title
        // that was not terminated properly would show the old one's last letter.
        record.Title("previous");
        record.Title(c.title.c_str());
        EXPECT_EQ(std::string(record.Title()), c.kept);
    }
    NimbalVoidData record(nullptr);
    record.Title("previous");
    // Null clears the title; the getter then gives an empty text and not null.
    record.Title(nullptr);
    EXPECT_STREQ(record.Title(), "");
}

// Each record type has its own default id and fills only its own getter. The others answer null,
// so a spy maker can ask any record for any kind of data.
TEST_F(DumpTest, RecordsAnswerTheirOwnData)
{
    int world = 0, node = 0, data = 0, devMatrix = 0, sharedMatrix = 0;
    NimbalWorldData worldRecord(Fake<Nimbal::Graphics::World>(world));
    EXPECT_EQ(worldRecord.DID(), 4u);
    EXPECT_EQ(worldRecord.WorldData(), Fake<Nimbal::Graphics::World>(world));
    EXPECT_EQ(worldRecord.VoidData(), nullptr);
    EXPECT_EQ(worldRecord.GeometryNodeData(), nullptr);

    NimbalRenderNodeData nodeRecord(Fake<Nimbal::Graphics::RenderNode>(node));
    EXPECT_EQ(nodeRecord.DID(), 6u);
    EXPECT_EQ(nodeRecord.NodeData(), Fake<Nimbal::Graphics::RenderNode>(node));
    EXPECT_EQ(nodeRecord.WorldData(), nullptr);

    NimbalVoidData voidRecord(&data);
    EXPECT_EQ(voidRecord.DID(), 0u);
    EXPECT_EQ(voidRecord.VoidData(), &data);

    // The type of the pointer selects the constructor, and with it the id: 1 for a device matrix,
    // 2 for a shared one.
    NimbalMatrixData dev(Fake<const Nimbal::Objects::ADevMatrix>(devMatrix));
    NimbalMatrixData shared(Fake<Nimbal::Objects::SharedMatrix>(sharedMatrix));
    EXPECT_EQ(dev.DID(), 1u);
    EXPECT_EQ(dev.DevMatrixData(), Fake<const Nimbal::Objects::ADevMatrix>(devMatrix));
    EXPECT_EQ(dev.SharedMatrixData(), nullptr);
    EXPECT_EQ(shared.DID(), 2u);
    EXPECT_EQ(shared.SharedMatrixData(), Fake<Nimbal::Objects::SharedMatrix>(sharedMatrix));
    EXPECT_EQ(shared.DevMatrixData(), nullptr);
}

// The record keeps its two objects alive by reference counting, whereas the values are plain
// pointers that are handed back unchanged.
TEST_F(DumpTest, GeometryNodeRecordHoldsItsObjectsUntilItEnds)
{
    // Reports its own deletion through the counter, since the objects cannot be asked once they
    // are gone.
    struct Counted : Nimbal::Objects::ARefCounted {
        explicit Counted(int& deaths) : deaths(deaths) {}
        ~Counted() override { ++deaths; }
        int& deaths;
    };
    int deaths = 0, value = 0;
    auto* first = new Counted(deaths);
    auto* second = new Counted(deaths);
    {
        NimbalGeometryNodeData record(first, second, {&value, nullptr, &deaths});
        EXPECT_EQ(record.DID(), 3u);
        EXPECT_EQ(record.GeometryNodeData(), &record);
        EXPECT_EQ(record.Object(0), first);
        EXPECT_EQ(record.Object(1), second);
        // The record's hold is the only one, so its end deletes the object and the test must not.
        EXPECT_EQ(first->RefCount(), 1);
        EXPECT_EQ(record.Value(0), &value);
        EXPECT_EQ(record.Value(2), &deaths);
        // There are two objects and three values. Indexes outside these ranges, negative ones
        // included, answer null.
        EXPECT_EQ(record.Object(2), nullptr);
        EXPECT_EQ(record.Value(-1), nullptr);
        EXPECT_EQ(record.Value(3), nullptr);
    }
    // Both objects went with the record.
    EXPECT_EQ(deaths, 2);
}

// Given a bare pointer, the auto dumper picks the record type by the id: 4, 5 and 8 make a world
// record, 6 a node record, anything else in the table a void record.
TEST_F(DumpTest, AutoDumperWrapsAPointerByItsDataID)
{
    enum Wrapped { World, Node, Void };
    // For the void rows the two ids differ: with id 3 the maker is called with 3, but the record
    // it gets answers 0. A maker that needs the kind must use the id it was passed.
    const struct {
        NimbalDumper::_DumpDataID id;
        Wrapped wrapped;
        NimbalDumper::_DumpDataID recordID;
    } cases[] = {{4, World, 4}, {5, World, 5}, {8, World, 8}, {6, Node, 6}, {3, Void, 0}, {1, Void, 0}, {9, Void, 0}};
    // Needed for the hub to count as dumping; without it no spy would be made.
    Hub().RegisterImpl(&m_impl);
    auto* maker = new RecordingMaker;
    Hub().RegisterSpyMaker(11, maker);
    int object = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        maker->made.clear();
        // The maker serves all rows, so its notes are emptied for each.
        maker->spyDeaths = 0;
        {
            // The block ends the dumper's life early, so that the deletion of the spy can be
            // checked after it.
            GRxAutoDumper dumper(11, c.id, &object);
            ASSERT_EQ(maker->made.size(), 1u);
            const RecordingMaker::Made& made = maker->made[0];
            EXPECT_EQ(made.id, c.id);
            EXPECT_EQ(made.recordID, c.recordID);
            // Exactly one of the three getters returns the object, and which one shows the type of
            // the record.
            EXPECT_EQ(made.world, c.wrapped == World ? &object : nullptr);
            EXPECT_EQ(made.node, c.wrapped == Node ? &object : nullptr);
            EXPECT_EQ(made.data, c.wrapped == Void ? &object : nullptr);
            EXPECT_EQ(dumper.Spy(), maker->lastSpy);
            EXPECT_EQ(dumper.Record(), made.record);
            // The spy lives as long as the dumper and no longer.
            EXPECT_EQ(maker->spyDeaths, 0);
        }
        EXPECT_EQ(maker->spyDeaths, 1);
    }
}

// With a ready-made record, the id comes from the record itself and the maker receives that same
// record, not a wrapper around it.
TEST_F(DumpTest, AutoDumperHandsARecordWithItsOwnDataID)
{
    Hub().RegisterImpl(&m_impl);
    auto* maker = new RecordingMaker;
    Hub().RegisterSpyMaker(11, maker);
    int world = 0;
    NimbalWorldData record(Fake<Nimbal::Graphics::World>(world));
    // Differs from the default 4, which shows that the id is read from the record and not derived
    // from its type.
    record.DID(5);
    {
        GRxAutoDumper dumper(11, &record);
        ASSERT_EQ(maker->made.size(), 1u);
        EXPECT_EQ(maker->made[0].id, 5u);
        EXPECT_EQ(maker->made[0].record, &record);
        EXPECT_EQ(dumper.Spy(), maker->lastSpy);
        // A second dump replaces the first answer.
        dumper.Dump(11, 6, &world);
        // The first spy is deleted when the second dump takes place, so one dumper holds one spy
        // at a time.
        EXPECT_EQ(maker->spyDeaths, 1);
        EXPECT_EQ(dumper.Spy(), maker->lastSpy);
    }
    EXPECT_EQ(maker->spyDeaths, 2);
    // A null record is accepted and simply yields no spy, although a maker is registered for the
    // id.
    GRxAutoDumper nothing(11, nullptr);
    EXPECT_EQ(nothing.Spy(), nullptr);
}

// In all these situations the dumper has no spy, so code that uses one has to check for null.
TEST_F(DumpTest, AutoDumperDoesNothingWhileNotDumpingOrWithoutMaker)
{
    auto* maker = new RecordingMaker;
    Hub().RegisterSpyMaker(11, maker);
    int node = 0;
    NimbalRenderNodeData record(Fake<Nimbal::Graphics::RenderNode>(node));
    {
        // A maker is registered, but no implementor. The hub is then not dumping, and both
        // constructors stop there.
        GRxAutoDumper noImplementor(11, 6, &node);
        GRxAutoDumper noImplementorRecord(11, &record);
        EXPECT_EQ(noImplementor.Spy(), nullptr);
        EXPECT_EQ(noImplementorRecord.Spy(), nullptr);
    }
    Hub().RegisterImpl(&m_impl);
    m_impl.DumpMode(0);
    {
        GRxAutoDumper notDumping(11, 6, &node);
        EXPECT_EQ(notDumping.Spy(), nullptr);
    }
    m_impl.DumpMode(2);
    {
        // Now dumping is on and the id is the obstacle: nothing is registered for 12.
        GRxAutoDumper noMaker(12, 6, &node);
        GRxAutoDumper noMakerRecord(12, &record);
        EXPECT_EQ(noMaker.Spy(), nullptr);
        EXPECT_EQ(noMakerRecord.Spy(), nullptr);
    }
    // Covers the blocks above together: the maker for 11 was not called once.
    EXPECT_TRUE(maker->made.empty());
}

// --- Loading and unloading the dump library

TEST_F(DumpTest, LoadRegistersTheLibrarysImplementorAndMakers)
{
    // Loading is enough to register: the loader calls the plugin's RegisterDumpDLL, which brings
    // one implementor and one maker.
    HMODULE module = __LoadNimbalDump((BinFolder() + kPlugin).c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(DumpSteps(), std::vector<std::string>{"dumpplugin.RegisterDumpDLL"});
    ASSERT_NE(Hub().Implementor(), nullptr);
    EXPECT_TRUE(NimbalDumper::IsDumpingData());
    EXPECT_EQ(NimbalDumper::GetSpyMakerMap().count(kPluginSpyID), 1u);

    // The library's maker answers; the auto dumper deletes its answer.
    int node = 0;
    {
        GRxAutoDumper dumper(kPluginSpyID, 6, &node);
        EXPECT_NE(dumper.Spy(), nullptr);
    }

    // A second load keeps the first library.
    EXPECT_EQ(__LoadNimbalDump((BinFolder() + kPluginNoExports).c_str()), module);
    EXPECT_EQ(__LoadNimbalDump(nullptr), module);
    // Neither of the later calls loaded anything or ran the entry point again.
    EXPECT_EQ(Trace::Count("win.LoadLibraryW"), 1);
    EXPECT_EQ(Trace::Count("dumpplugin.RegisterDumpDLL"), 1);
}

TEST_F(DumpTest, UnloadUnregistersFreesAndForgetsTheLibrary)
{
    ASSERT_NE(__LoadNimbalDump((BinFolder() + kPlugin).c_str()), nullptr);
    // Drops the lines of the loading, so that the list below holds the unloading alone.
    Trace::Clear();
    EXPECT_EQ(UTxTextCommand::Execute(L"nimballog -e"), L"End Logging");
    // The order follows UnregisterDumpDLL: it removes its maker first, which deletes it, and then
    // its implementor, which gets the null notice. The library is freed after both.
    const std::vector<std::string> steps{"dumpplugin.UnregisterDumpDLL", "dumpplugin.~SpyMaker",
                                         "dumpplugin.OnReplaced null", "win.FreeLibrary"};
    EXPECT_EQ(DumpSteps(), steps);
    EXPECT_EQ(Hub().Implementor(), nullptr);
    EXPECT_TRUE(NimbalDumper::GetSpyMakerMap().empty());
    EXPECT_FALSE(NimbalDumper::IsDumpingData());

    // Forgotten: the next load loads again.
    EXPECT_NE(__LoadNimbalDump((BinFolder() + kPlugin).c_str()), nullptr);
    // One and not two, because the log was cleared after the first load.
    EXPECT_EQ(Trace::Count("dumpplugin.RegisterDumpDLL"), 1);
}

TEST_F(DumpTest, UnloadDropsWhatTheLibraryLeftRegisteredBeforeFreeingIt)
{
    // This variant's unregister function only logs and leaves its implementor and maker with the
    // hub.
    ASSERT_NE(__LoadNimbalDump((BinFolder() + kPluginKeeps).c_str()), nullptr);
    ASSERT_NE(Hub().Implementor(), nullptr);
    Trace::Clear();
    __UnloadNimbalDump();
    // Notice and deletion run in the library's code, so they come before it is freed.
    const std::vector<std::string> steps{"dumpplugin.UnregisterDumpDLL", "dumpplugin.OnReplaced null",
                                         "dumpplugin.~SpyMaker", "win.FreeLibrary"};
    EXPECT_EQ(DumpSteps(), steps);
    EXPECT_EQ(Hub().Implementor(), nullptr);
    EXPECT_TRUE(NimbalDumper::GetSpyMakerMap().empty());
    // The hub's end at exit must not reach into the freed library; a crash there fails the test.
}

// The dump library is linked against the graphics library. Questions about the one must not be
// answered with the other's functions, path or entry point.
TEST_F(DumpTest, TheLoaderAnswersForTheDumpLibraryAloneNotForTheLibraryItLinks)
{
    // Taken before the load, so the comparison does not depend on how many modules the process
    // already has.
    const int extensionModules = Win::Testing::ExtensionModuleCount();
    const std::wstring path = BinFolder() + kPlugin;
    HMODULE module = __LoadNimbalDump(path.c_str());
    ASSERT_NE(module, nullptr);
    // The graphics library's entry point is its own: loading the dump library does not run it.
    EXPECT_EQ(Trace::Count("mfc.AfxInitExtensionModule"), 0);
    EXPECT_EQ(Win::Testing::ExtensionModuleCount(), extensionModules);
    wchar_t file[4096];
    // The call fills the buffer and returns the length before the string is built from the two.
    EXPECT_EQ(std::wstring(file, GetModuleFileNameW(module, file, 4096)), path);
    EXPECT_NE(GetProcAddress(module, "RegisterDumpDLL"), nullptr);
    // On Linux a symbol lookup in a library also searches the libraries it depends on, so these
    // names could be found by way of the graphics library. The answer expected here is that of
    // Windows: not found, with the matching error code.
    for (const char* elsewhere : {"DllMain", "__LoadNimbalDump", "NimbalInitialize"}) {
        SCOPED_TRACE(elsewhere);
        EXPECT_EQ(GetProcAddress(module, elsewhere), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // The graphics library is still found as itself, and its folder still names its files.
    HMODULE library = nullptr;
    // The flag makes the second argument an address inside the wanted module instead of a name, so
    // the function's own address finds the library that contains it.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCWSTR>(&__LoadNimbalDump), &library));
    EXPECT_NE(library, module);
    EXPECT_EQ(std::wstring(file, GetModuleFileNameW(library, file, 4096)), BinFolder() + L"libNimbalFactory.so");
    // Bare names are resolved against the graphics library's folder, which must still be found
    // correctly while another library is loaded.
    EXPECT_EQ(NimbalDumpCmd::DumpLibraryPath(kPlugin), path);

    EXPECT_EQ(UTxTextCommand::Execute(L"nimballog -e"), L"End Logging");
    // Unloading has to leave the graphics library's own module state alone, just as loading did.
    EXPECT_EQ(Trace::Count("mfc.AfxTermExtensionModule"), 0);
    EXPECT_EQ(Win::Testing::ExtensionModuleCount(), extensionModules);
    EXPECT_EQ(std::wstring(file, GetModuleFileNameW(library, file, 4096)), BinFolder() + L"libNimbalFactory.so");
}

// The statement runs in a child process, so its exit runs the finalisers without ending the tests.
// Exit code 2 marks a load that registered nothing, and _Exit() skips the finalisers in that case.
TEST_F(DumpTest, AProcessThatEndsWithADumpLibraryLoadedAgainDoesNotCallIntoIt)
{
    // Loaded again after an unload, the dump library's objects are made after the hub's and
    // are finalised before it at exit; the sanitizers see a call into them fail the exit code.
    EXPECT_EXIT(
        {
            UTxTextCommand::Execute(L"nimballog " + kPlugin);
            UTxTextCommand::Execute(L"nimballog -e");
            UTxTextCommand::Execute(L"nimballog " + kPlugin);
            if (!Hub().Implementor())
                std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A library without the two functions is still loaded and freed; it just registers nothing.
TEST_F(DumpTest, MissingEntryPointsAreSkipped)
{
    HMODULE module = __LoadNimbalDump((BinFolder() + kPluginNoExports).c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Hub().Implementor(), nullptr);
    __UnloadNimbalDump();
    // No line of the plugin appears, and the library is freed nevertheless.
    EXPECT_EQ(DumpSteps(), std::vector<std::string>{"win.FreeLibrary"});
}

// A load that fails must leave the state of "nothing loaded", or later loads would be answered
// with a useless handle.
TEST_F(DumpTest, AFailedLoadLeavesNoHandle)
{
    EXPECT_EQ(__LoadNimbalDump((BinFolder() + L"libNoSuchDump.so").c_str()), nullptr);
    // Null gives the current handle, so here it confirms that there is none.
    EXPECT_EQ(__LoadNimbalDump(nullptr), nullptr);
    __UnloadNimbalDump();
    // The unload before it found nothing to free.
    EXPECT_EQ(Trace::Count("win.FreeLibrary"), 0);
    EXPECT_NE(__LoadNimbalDump((BinFolder() + kPlugin).c_str()), nullptr);
    EXPECT_NE(Hub().Implementor(), nullptr);
}

// --- "nimballog"

TEST_F(DumpTest, CommandWithoutParameterAnswersTheUsage)
{
    // The bare command explains itself and neither loads nor unloads.
    EXPECT_EQ(UTxTextCommand::Execute(L"nimballog"), kUsage);
    EXPECT_EQ(Trace::Count("win."), 0);
}

// The usage and the refusal name the same place for a bare file name.
TEST_F(DumpTest, TheUsageAndTheRefusalAgreeWhereABareNameIsLookedFor)
{
    const std::wstring usage = UTxTextCommand::Execute(L"nimballog");
    // A relative path with a folder in it is refused, which makes the command answer with the
    // other text.
    const std::wstring refused = UTxTextCommand::Execute(L"nimballog dumps/mydump.dll");
    const std::wstring place = L"the folder of the graphics library";
    EXPECT_NE(refused.find(place), std::wstring::npos) << Win::ToUtf8(refused);
    // Searched together with the words around it, so the place has to be named in connection with
    // the bare file name.
    EXPECT_NE(usage.find(L"<File name>.dll which is in " + place), std::wstring::npos) << Win::ToUtf8(usage);
    EXPECT_EQ(usage.find(L"C:"), std::wstring::npos) << "the usage still promises drive C: " << Win::ToUtf8(usage);
}

// Ending is tied to a loaded library. Registrations made directly with the hub are not touched
// when there is none.
TEST_F(DumpTest, EndWithNothingLoadedOnlyAnswers)
{
    int deaths = 0;
    Hub().RegisterImpl(&m_impl);
    Hub().RegisterSpyMaker(7, new RecordingMaker(&deaths));
    EXPECT_EQ(UTxTextCommand::Execute(L"nimballog -e"), L"End Logging");
    EXPECT_EQ(Hub().Implementor(), &m_impl);
    // No notice went out, so the implementor was not removed and put back either.
    EXPECT_TRUE(m_impl.replacements.empty());
    EXPECT_NE(Hub().SpyMaker(7), nullptr);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(Trace::Count("win."), 0);
}

TEST_F(DumpTest, CommandPathsAreFullOrInTheLibrarysFolder)
{
    const std::wstring folder = BinFolder();
    const struct {
        // Three outcomes: a full path is taken as typed, a bare name is put into the library's
        // folder, and everything else is refused with an empty result. A drive letter or a leading
        // double backslash counts as full, even in "D:mydump.dll"; a single leading backslash does
        // not. The names "." and ".." are refused although they contain no separator.
        std::wstring path;
        std::wstring resolved; // empty: refused
        bool typed;
    } cases[] = {
        {L"/opt/dumps/libdump.so", L"/opt/dumps/libdump.so", true},
        {L"mydump.dll", folder + L"mydump.dll", true},
        {L"C:\\dumps\\mydump.dll", L"C:\\dumps\\mydump.dll", true},
        {L"D:mydump.dll", L"D:mydump.dll", true},
        {L"\\\\server\\share\\mydump.dll", L"\\\\server\\share\\mydump.dll", true},
        {L"dumps/mydump.dll", L"", true},
        {L"dumps\\mydump.dll", L"", true},
        {L"../mydump.dll", L"", true},
        {L"..\\..\\mydump.dll", L"", true},
        {L"\\mydump.dll", L"", true},
        {L"..", L"", true},
        {L".", L"", true},
        {L"", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Win::ToUtf8(c.path));
        // The resolving function is asked directly first, so a wrong rule can be told from a fault
        // in the command.
        EXPECT_EQ(NimbalDumpCmd::DumpLibraryPath(c.path), c.resolved);
        // An empty path cannot be typed: the command would then have no parameter and answer the
        // usage.
        if (!c.typed)
            continue;
        // Cleared for each row, so that the counts below belong to this path.
        Trace::Clear();
        // An accepted path is the answer even though the load fails, so the text does not say
        // whether the library was loaded.
        EXPECT_EQ(UTxTextCommand::Execute(L"nimballog " + c.path), c.resolved.empty() ? kRefused : c.resolved);
        // Nothing of these exists: an accepted path is tried and fails, a refused one is not tried.
        EXPECT_EQ(Trace::Count("win.LoadLibraryW"), c.resolved.empty() ? 0 : 1);
        // Of all rows, the bare name alone leads to a load from the library's folder.
        EXPECT_EQ(Trace::Count("win.LoadLibraryW " + Win::ToUtf8(folder)), c.path == L"mydump.dll" ? 1 : 0);
    }
}

TEST_F(DumpTest, CommandLoadsAFileOfTheLibrarysFolder)
{
    // The answer is the resolved path and not the name that was typed.
    EXPECT_EQ(UTxTextCommand::Execute(L"nimballog " + kPlugin), BinFolder() + kPlugin);
    EXPECT_NE(Hub().Implementor(), nullptr);
    EXPECT_EQ(NimbalDumper::GetSpyMakerMap().count(kPluginSpyID), 1u);
    EXPECT_EQ(UTxTextCommand::Execute(L"nimballog -e"), L"End Logging");
    // Ending through the command also takes back what the library registered.
    EXPECT_EQ(Hub().Implementor(), nullptr);
}

TEST_F(DumpTest, CommandLoadsAFullPath)
{
    const std::wstring path = BinFolder() + kPlugin;
    // The path comes back unchanged, because a full one needs no resolving.
    EXPECT_EQ(UTxTextCommand::Execute(L"nimballog " + path), path);
    EXPECT_NE(Hub().Implementor(), nullptr);
    EXPECT_EQ(UTxTextCommand::Execute(L"nimballog -e"), L"End Logging");
    EXPECT_EQ(Hub().Implementor(), nullptr);
}

// The two switches read their path from the settings each time, and the path then goes through the
// same rules as a typed one.
TEST_F(DumpTest, DebugAndOptimizedSwitchesUseTheConfiguredPaths)
{
    const struct {
        const wchar_t* flag;
        // A pointer to the setting itself, so the loop can check the default, change the value and
        // put it back.
        std::wstring* configured;
        const wchar_t* byDefault;
    } cases[] = {
        {L"-d", &DMSettings::NimbalDumpDebugPath, L"NimbalDump_d.dll"},
        {L"-o", &DMSettings::NimbalDumpPath, L"NimbalDump.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Win::ToUtf8(c.flag));
        const std::wstring command = std::wstring(L"nimballog ") + c.flag;
        // Relies on the fixture restoring the settings after each test.
        EXPECT_EQ(*c.configured, c.byDefault);
        // Not built here: the load fails and the answer is still the path.
        EXPECT_EQ(UTxTextCommand::Execute(command), BinFolder() + c.byDefault);
        EXPECT_EQ(Hub().Implementor(), nullptr);

        *c.configured = L"dumps/" + kPlugin;
        // A configured path gets no privilege: one with a relative folder is refused like a typed
        // one.
        EXPECT_EQ(UTxTextCommand::Execute(command), kRefused);

        *c.configured = kPlugin;
        EXPECT_EQ(UTxTextCommand::Execute(command), BinFolder() + kPlugin);
        EXPECT_NE(Hub().Implementor(), nullptr);
        // Needed before the next switch, because a load while a library is present would keep the
        // old one.
        __UnloadNimbalDump();
        *c.configured = c.byDefault;
    }
}

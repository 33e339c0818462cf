// The framework's own serializers (meshes, the device library's effect instances and their
// parameter values, texture instances), a wrapper item with geometry and instance, and the
// 2D contexts' matrices.
#include "ImagesAndText/DM2DRetainedContext.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"
#include "Serialization/DM2DRetainedContextSerializer.h"
#include "Serialization/GRxSerializationContext.h"

#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"
#include "nimbal/Serialization.h"
#include "testkit/Platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace NS = Nimbal::Serialization;
namespace ND = Nimbal::Devices;
using Nimbal::Objects::ARefCounted;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

// Tests share one flow: RoundTrip writes an object and leaves the document in json and resources,
// and ReadRoot builds an object from any document text and bytes. A refusal test therefore calls
// RoundTrip once on a valid object, edits copies of json or resources, and hands them to ReadRoot.
class FrameworkSerializers : public testing::Test {
protected:
    // The path joins the process id and the test's name, so tests running at the same time in
    // different processes do not write over each other's files. If the device is null the
    // assertion is fatal, and gtest then skips the test body but still runs TearDown.
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        GRxSerializationUtil::SetSerializationContext(new GRxSerializationContext(40));
        cache.Register(GRxDMBillboardContext::InterfaceID(), new GRxDMBillboardContextSerializer);
        cache.Register(GRxRetainedWrapperRenderItem::InterfaceID(), new GRxRetainedWrapperRenderItemSerializer);
        ND::ACreationParameters dx12(nullptr, UString::Intern(L"VirtualDeviceDx12"));
        device = ND::Sys::CreateVirtualDevice(dx12);
        ASSERT_NE(device, nullptr);
        draw = new ND::ADrawContext(device);
        path = (std::filesystem::temp_directory_path() /
                ("nimbal-framework-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + ".json"))
                   .string();
    }
    void TearDown() override
    {
        // The serialization context is set through a static call, so it is cleared here rather
        // than left in place for the next test.
        GRxSerializationUtil::SetSerializationContext(nullptr);
        // Removing a file that does not exist returns false without throwing, so tests that never
        // save need no special case.
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".bin");
    }

    // The object written as the only root, saved, and read back in a new driver.
    ARefCounted* RoundTrip(ARefCounted* object)
    {
        // The read at the end works from the text of ToJson and the resource bytes held in memory.
        // The file at path is not read back; Save is checked just for its success.
        NS::IDataDriver writer(&cache);
        NS::SerializationContext context;
        context.driver = &writer;
        NS::ESerializerState state = NS::kSerializerDone;
        // An id of 0 means that nothing was written, and state then says why. The check is EXPECT
        // and not ASSERT because gtest's fatal assertions can't be used in a function that returns
        // a value.
        const int id = writer.WriteObject(object, context, &state);
        EXPECT_NE(id, 0) << "not written, state " << state;
        writer.AddRoot(id);
        EXPECT_TRUE(writer.Save(path));
        json = writer.ToJson();
        resources = writer.ResourceBytes();
        return ReadRoot(json, resources);
    }
    // Gives null when the document has no root or when the root is refused. The pointer is raw and
    // the next call replaces the reader, so finish with one result before reading another.
    ARefCounted* ReadRoot(const std::string& document, const std::string& bytes)
    {
        reader = std::make_unique<NS::IDataDriver>(&cache);
        reader->DrawContext(draw.get());
        std::string error;
        // Even the documents that a test expects to be refused have to parse here, or this check
        // fails the test. The edits must therefore leave valid JSON, so that the refusal comes
        // from ReadObject.
        EXPECT_TRUE(reader->FromJson(document, bytes, &error)) << error;
        NS::SerializationContext context;
        context.driver = reader.get();
        return reader->Roots().empty() ? nullptr : reader->ReadObject(reader->Roots().front(), context);
    }

    // The device's shared effect of the name, which a read instance is made from.
    ND::IRenderEffect* Effect(const wchar_t* name) const { return device->EffectCache()->Acquire(UString::Intern(name)); }

    ND::AVirtualDevice* device = nullptr;
    AutoPtr<ND::ADrawContext> draw;
    // Declared before reader, which holds a pointer to it: members are destroyed in reverse order,
    // so the reader goes first.
    NS::SerializerCache cache;
    std::unique_ptr<NS::IDataDriver> reader;
    std::string path, json, resources;
};

// A vertex buffer of the format holding the floats.
AutoPtr<ND::AVertexBuffer> Buffer(ND::AVertexFormat* format, const std::vector<float>& floats)
{
    const unsigned stride = format->Stride();
    // Whole vertices in the floats: the 18 floats of kTriangle are 72 bytes, and a stride of 24
    // gives 3. The division rounds down, so pass a length that is a multiple of the stride.
    const auto count = static_cast<unsigned>(floats.size() * sizeof(float) / stride);
    // Two spare vertices make the capacity differ from the count, 5 against 3 for kTriangle, so a
    // serializer that mixed the two up would be noticed.
    AutoPtr<ND::AVertexBuffer> buffer = new ND::AVertexBuffer(format, count + 2);
    std::uint8_t* out = buffer->Map(0, ND::kWriteDiscard, 0, floats.size() * sizeof(float), 0);
    std::memcpy(out, floats.data(), floats.size() * sizeof(float));
    buffer->Unmap();
    // The count in use is set apart from the capacity given to the constructor, and ExpectSameMesh
    // compares it on its own.
    buffer->VertexCount(count);
    return buffer;
}

// Here a is the mesh that was written and b the one read back. A failed ASSERT leaves this
// function but not the test that called it.
void ExpectSameMesh(const ND::SimpleMesh& a, const ND::SimpleMesh& b)
{
    EXPECT_EQ(b.PrimitiveType(), a.PrimitiveType());
    EXPECT_EQ(b.VertexCount(), a.VertexCount());
    ASSERT_NE(b.VertexBuffer(), nullptr);
    EXPECT_EQ(b.VertexBuffer()->Format(), a.VertexBuffer()->Format()) << "formats are shared by their description";
    EXPECT_EQ(b.VertexBuffer()->SizeInBytes(0), a.VertexBuffer()->SizeInBytes(0));
    EXPECT_EQ(b.VertexBuffer()->VertexCount(), a.VertexBuffer()->VertexCount());
    EXPECT_EQ(b.VertexBuffer()->Bytes(), a.VertexBuffer()->Bytes());
    // Both meshes must have indices or both must lack them. This has to come before the block
    // below, which tests a's buffer and then uses b's without a check of its own.
    ASSERT_EQ(b.IndexBuffer() != nullptr, a.IndexBuffer() != nullptr);
    if (const ND::AIndexBuffer* indices = a.IndexBuffer()) {
        EXPECT_EQ(b.IndexBuffer()->ElementFormat(), indices->ElementFormat());
        EXPECT_EQ(b.IndexBuffer()->IndexCount(), indices->IndexCount());
        EXPECT_EQ(b.IndexBuffer()->Usage(), indices->Usage());
        EXPECT_EQ(b.IndexBuffer()->Access(), indices->Access());
        EXPECT_EQ(b.IndexBuffer()->Bytes(), indices->Bytes());
        // These two box values are the ones the indexed mesh sets to something other than its
        // defaults. The box is compared for indexed meshes alone, since the plain ones are built
        // without one.
        EXPECT_EQ(b.Box().minimum[1], a.Box().minimum[1]);
        EXPECT_EQ(b.Box().maximum[2], a.Box().maximum[2]);
    }
}

// Three vertices of six floats each: a corner of a right triangle, at (0,0,0), (1,0,0) and
// (0,1,0), followed by 0, 0, 1.
const std::vector<float> kTriangle = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};

} // namespace

TEST_F(FrameworkSerializers, MeshesKeepTheirBuffersAndFormats)
{
    // The AutoPtr that Buffer returns lasts until the end of this statement; afterwards the mesh's
    // own reference keeps the vertex buffer alive.
    AutoPtr<ND::SimpleMesh> plain = new ND::SimpleMesh(Buffer(ND::AVertexFormat::Acquire(0x3), kTriangle).get(), 4, 3);
    // This format is described by a list of fields where the plain mesh uses a number, so both
    // ways of acquiring one go through the serializer.
    AutoPtr<ND::AVertexFormat> fields = ND::AVertexFormat::Acquire(std::vector<ND::VertexField>{{2, 0, 0, 0}, {2, 0, 3, 3}});
    // Six 16-bit indices, acquired with element format 0; the next test uses 32-bit ones with
    // format 1.
    const std::uint16_t narrow[] = {0, 1, 2, 2, 1, 0};
    AutoPtr<ND::AIndexBuffer> indices = ND::BufferCache::Acquire(0, 6, narrow, 3, 7, 0, false);
    ND::MeshBox box;
    box.minimum[1] = -2.5, box.maximum[2] = 4.0;
    AutoPtr<ND::SimpleMesh> indexed = new ND::SimpleMesh(4, Buffer(fields.get(), kTriangle).get(), indices.get(), box);
    for (ND::SimpleMesh* mesh : {plain.get(), indexed.get()}) {
        // The cast gives null both for a refused mesh and for an object of another type, so the
        // one assertion covers both.
        auto* back = dynamic_cast<ND::SimpleMesh*>(RoundTrip(mesh));
        ASSERT_NE(back, nullptr) << json;
        ExpectSameMesh(*mesh, *back);
        EXPECT_NE(json.find("\"meshes\""), std::string::npos);
    }
}

TEST_F(FrameworkSerializers, MeshesWhoseBytesDoNotFitAreRefused)
{
    const std::uint32_t wide[] = {0, 1, 2};
    AutoPtr<ND::AIndexBuffer> indices = ND::BufferCache::Acquire(1, 3, wide, 0, 0, 0, false);
    AutoPtr<ND::SimpleMesh> mesh =
        new ND::SimpleMesh(4, Buffer(ND::AVertexFormat::Acquire(0x3), kTriangle).get(), indices.get(), {});
    // The untouched document must read first. Otherwise the refusals below could come from
    // something other than the edits.
    ASSERT_NE(RoundTrip(mesh.get()), nullptr);
    const std::string good = json, goodBytes = resources;
    // Changes the first match in a copy of the text and returns an empty string when there is
    // none. The loop asserts on that, so an edit that no longer matches the document can't pass as
    // a refusal.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
    };
    std::string pastTheVertices = goodBytes;
    // Indices take 4 bytes, so byte 8 is the low byte of the third one. It turns 2 into 9, while
    // the three vertices allow 0 to 2.
    pastTheVertices[8] = 9; // the last index: the indices come first, by resource name
    // Each case breaks one agreement between fields and bytes. The 72 vertex bytes hold 3 vertices
    // of 24, so a count of 4 would need 96 bytes and a capacity of 2 would hold just 48; 4 indices
    // would need 16 bytes where there are 12. The opening quote in "VertexCount" matters: it keeps
    // that edit from matching inside "BufferVertexCount".
    struct Case {
        const char* name;
        std::string json, bytes;
    } const cases[] = {
        {"more vertices than bytes", replace(good, "\"BufferVertexCount\", \"uint\", 3", "\"BufferVertexCount\", \"uint\", 4"), goodBytes},
        {"a mesh longer than its buffer", replace(good, "\"VertexCount\", \"uint\", 3", "\"VertexCount\", \"uint\", 40"), goodBytes},
        {"bytes past the capacity", replace(good, "\"VertexCapacity\", \"uint\", 5", "\"VertexCapacity\", \"uint\", 2"), goodBytes},
        {"a stride that is not the format's", replace(good, "\"VertexStride\", \"uint\", 24", "\"VertexStride\", \"uint\", 12"), goodBytes},
        {"an index past the vertices", good, pastTheVertices},
        {"an index count that is not the bytes'", replace(good, "\"IndexCount\", \"uint\", 3", "\"IndexCount\", \"uint\", 4"), goodBytes},
        {"an unknown element format", replace(good, "\"IndexFormat\", \"int\", 1", "\"IndexFormat\", \"int\", 7"), goodBytes},
        {"another container's resource", replace(good, "\"Mesh1.vertices\"]", "\"Mesh1.indices\"]"), goodBytes},
        {"a missing key", replace(good, "\"PrimitiveType\"", "\"Primitive\""), goodBytes},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.json.empty()) << c.name << ": the document to edit has changed:\n" << good;
        EXPECT_EQ(ReadRoot(c.json, c.bytes), nullptr) << c.name;
        // A refused mesh must also leave nothing counted as read in the driver, not merely return
        // null.
        EXPECT_EQ(reader->ReadObjectCount(), 0u) << c.name;
    }
}

TEST_F(FrameworkSerializers, StockInstanceKeepsItsEffectAndEveryKindOfValue)
{
    ND::IRenderEffect* effect = Effect(L"Stock_BasicMaterial");
    ASSERT_NE(effect, nullptr);
    AutoPtr<ND::EffectInstance> instance = effect->NewInstance();
    // With no parameters the loops below would do nothing and the test would pass without
    // comparing a value.
    ASSERT_GT(instance->ParameterCount(), 0);
    // Every parameter gets a value that differs from its default.
    AutoPtr<ND::TextureInstance> texture = new ND::TextureInstance;
    ND::mat4<float> transform = ND::mat4<float>::Identity();
    transform.m[12] = 0.25f;
    texture->Transform(transform);
    // The value needs more than 32 bits, so a mapping cut to 32 would come back as 0x23456789 and
    // fail.
    texture->Mapping(0x123456789ull);
    AutoPtr<ND::ASamplerState> sampler = new ND::ASamplerState;
    sampler->Filter(0);
    sampler->Address(3, 1);
    sampler->BorderColor({0.5f, 0.25f, 0.0f, 1.0f});
    texture->SamplerState(sampler.get());
    // One bit for each kind met, which lets the last check prove that a texture parameter was
    // really tested.
    int kinds = 0;
    for (int i = 0; i < instance->ParameterCount(); ++i) {
        // The first value depends on the index, 0.5 for parameter 0 and 1.5 for parameter 1, so
        // values that changed places would show. The fractions are exact in float, which allows an
        // exact comparison after the trip through text.
        const float values[16] = {0.5f + i, 0.25f, 0.125f, 2.0f, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
        switch (instance->Kind(i)) {
        case ND::ParamKind::Int: instance->SetInt(i, 40 + i); break;
        case ND::ParamKind::Bool: instance->SetBool(i, true); break;
        case ND::ParamKind::Texture: instance->SetTexture(i, texture.get()); break;
        case ND::ParamKind::Sampler: instance->SetSampler(i, sampler.get()); break;
        // The remaining kinds are made of floats, and ParamWidth says how many of the 16 to pass.
        default: instance->SetFloats(i, values, ND::ParamWidth(instance->Kind(i))); break;
        }
        kinds |= 1 << static_cast<int>(instance->Kind(i));
    }
    auto* back = dynamic_cast<ND::EffectInstance*>(RoundTrip(instance.get()));
    ASSERT_NE(back, nullptr) << json;
    EXPECT_EQ(back->ClassName(), instance->ClassName());
    EXPECT_EQ(back->Effect()->Name(), effect->Name());
    EXPECT_TRUE(back->ValueEquals(*instance)) << json;
    // Samplers and textures are compared by content, since the read instance refers to objects
    // built by the reader. The null test before Equals turns a missing sampler into a failed check
    // instead of a crash.
    for (int i = 0; i < instance->ParameterCount(); ++i)
        if (instance->Kind(i) == ND::ParamKind::Sampler)
            EXPECT_TRUE(back->GetSampler(i) && back->GetSampler(i)->Equals(*sampler)) << "parameter " << i;
        else if (instance->Kind(i) == ND::ParamKind::Texture) {
            ASSERT_NE(back->GetTexture(i), nullptr) << "parameter " << i;
            EXPECT_EQ(back->GetTexture(i)->Mapping(), 0x123456789ull);
            EXPECT_EQ(back->GetTexture(i)->Transform(), transform);
            EXPECT_TRUE(back->GetTexture(i)->SamplerState()->Equals(*sampler));
        }
    EXPECT_TRUE(kinds & (1 << static_cast<int>(ND::ParamKind::Texture))) << "the effect has no texture to test";
}

// A texture instance's sampler comes back with every filter the library binds (linear with point
// mips, trilinear, anisotropic); descriptions no device has are refused.
TEST_F(FrameworkSerializers, TextureSamplersComeBackWithTheFiltersTheLibraryUses)
{
    // The fields are floats so that a case can hold what a document might but a sampler can't,
    // such as 20.5 or -1. Filter 512 and address 17 are whole numbers that must be refused as
    // well.
    struct Case {
        float filter, address;
        bool read;
    } const cases[] = {
        {0, 1, true}, {1, 3, true}, {20, 3, true}, {21, 3, true}, {0x55, 1, true}, {0x1D5, 4, true},
        {512, 1, false}, {21, 17, false}, {20.5f, 1, false}, {-1, 1, false},
    };
    // Written from a valid sampler, then given the case's fields in the document.
    AutoPtr<ND::ASamplerState> sampler = new ND::ASamplerState;
    AutoPtr<ND::TextureInstance> texture = new ND::TextureInstance;
    texture->SamplerState(sampler.get());
    ASSERT_NE(RoundTrip(texture.get()), nullptr) << json;
    const std::string written = "[1, 1, 1, 0, 0, 0, 0, 0]";
    // The position holds for every case, because ReadRoot does not change json and each edit is
    // made on a fresh copy.
    const std::size_t at = json.find(written);
    ASSERT_NE(at, std::string::npos) << "the sampler's description has changed form:\n" << json;
    for (const Case& c : cases) {
        SCOPED_TRACE("filter " + std::to_string(c.filter) + ", address " + std::to_string(c.address));
        std::ostringstream fields;
        // The filter comes first, then the address twice. The case {21, 3} writes "[21, 3, 3, 0,
        // 0, 0, 0, 0]".
        fields << "[" << c.filter << ", " << c.address << ", " << c.address << ", 0, 0, 0, 0, 0]";
        auto* back =
            dynamic_cast<ND::TextureInstance*>(ReadRoot(std::string(json).replace(at, written.size(), fields.str()), resources));
        if (!c.read) {
            EXPECT_EQ(back, nullptr);
            continue;
        }
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->SamplerState(), nullptr);
        // The cast loses nothing, as the cases marked as readable all hold whole, non-negative
        // numbers.
        EXPECT_EQ(back->SamplerState()->Filter(), static_cast<std::uint32_t>(c.filter));
        EXPECT_EQ(back->SamplerState()->AddressU(), static_cast<std::uint32_t>(c.address));
    }
}

TEST_F(FrameworkSerializers, StockInstanceValuesOfTheWrongKindOrAnUnknownEffectAreRefused)
{
    ND::IRenderEffect* effect = Effect(L"Stock_Solid");
    AutoPtr<ND::EffectInstance> instance = effect->NewInstance();
    const float half = 0.5f;
    // Sets the value that the second edit below looks for: 0.5 is exact, so it appears in the text
    // as [0.5].
    instance->SetFloats(ND::SolidEffectInstance::kOpacity, &half, 1);
    ASSERT_NE(RoundTrip(instance.get()), nullptr) << json;
    const std::string good = json;
    // As in the mesh test, an empty result means that the text was not found, and the loop stops
    // on it.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
    };
    // The opacity case keeps the value 0.5 and changes how it is stored, from an array of floats
    // to a single float, so the refusal must come from the kind and not from the number.
    struct Case {
        const char* name;
        std::string json;
    } const cases[] = {
        {"an unknown effect", replace(good, "\"Stock_Solid\"", "\"Stock_Nothing\"")},
        {"an opacity of the wrong kind", replace(good, "[\"Values/Opacity\", \"floats\", [0.5]]", "[\"Values/Opacity\", \"float\", 0.5]")},
        {"no effect name", replace(good, "\"EffectName\"", "\"Name\"")},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.json.empty()) << c.name << ": the document to edit has changed:\n" << good;
        EXPECT_EQ(ReadRoot(c.json, resources), nullptr) << c.name;
    }
}

TEST_F(FrameworkSerializers, WrapperItemWithGeometryAndInstanceRoundTrips)
{
    AutoPtr<ND::SimpleMesh> mesh = new ND::SimpleMesh(Buffer(ND::AVertexFormat::Acquire(0x3), kTriangle).get(), 4, 3);
    ND::IRenderEffect* effect = Effect(L"Stock_Solid");
    AutoPtr<ND::EffectInstance> instance = effect->NewInstance();
    const float red[4] = {1, 0, 0, 1};
    instance->SetFloats(ND::SolidEffectInstance::kColor, red, 4);
    AutoPtr<ND::RenderItem> native = new ND::RenderItem;
    native->Geometry(mesh.get());
    native->Instance(instance.get());
    AutoPtr<GRxRenderItem> wrapped = new GRxRenderItem;
    // The objects nest: the wrapper holds this item, which holds the native one carrying the mesh
    // and the instance. Writing the wrapper alone must bring all of them along.
    wrapped->SetRenderItem(native.get());
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(wrapped.get(), nullptr);

    auto* back = dynamic_cast<GRxRetainedWrapperRenderItem*>(RoundTrip(wrapper.get()));
    ASSERT_NE(back, nullptr) << json;
    const ND::RenderItem* item = back->GetWrappedItem()->GetRenderItem();
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->Geometry(), nullptr) << json;
    ExpectSameMesh(*mesh, *item->Geometry());
    ASSERT_NE(item->Instance(), nullptr) << json;
    EXPECT_TRUE(item->Instance()->ValueEquals(*instance));
}

// A written object's address stands for it until the file is saved: a writer that let it go
// could meet the next object at the same address and take it for the one already written.
TEST_F(FrameworkSerializers, TheWriterKeepsEveryObjectItWroteAlive)
{
    // The count is static and may not start at zero, so the checks below compare against this
    // value.
    const int before = NetObjectCountImpl<GRxRetainedWrapperRenderItem>::NetObjectCount();
    {
        // The inner block ends the writer's life before the last check, which expects the count to
        // be back where it began.
        NS::IDataDriver writer(&cache);
        NS::SerializationContext context;
        context.driver = &writer;
        std::vector<int> ids;
        for (int i = 0; i < 2; ++i) {
            // These pointers are released at the end of each pass, so from then on a wrapper lives
            // on the writer's reference alone. Declared outside the loop, they would hide a writer
            // that keeps none.
            const AutoPtr<ND::RenderItem> native = new ND::RenderItem;
            const AutoPtr<GRxRenderItem> wrapped = new GRxRenderItem;
            wrapped->SetRenderItem(native.get());
            const AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(wrapped.get());
            ids.push_back(writer.WriteObject(wrapper.get(), context));
            ASSERT_NE(ids.back(), 0) << "wrapper " << i << " not written";
        }
        EXPECT_EQ(NetObjectCountImpl<GRxRetainedWrapperRenderItem>::NetObjectCount(), before + 2) << "written wrappers released early";
        EXPECT_NE(ids[0], ids[1]) << "two objects written under one id";
    }
    EXPECT_EQ(NetObjectCountImpl<GRxRetainedWrapperRenderItem>::NetObjectCount(), before) << "the writer keeps nothing after it is gone";
}

TEST_F(FrameworkSerializers, ContextMatricesAreWrittenAndApplied)
{
    // The seed tells the four matrices apart, and different steps for rows and columns expose a
    // transposed one. With seed 1, row 2, column 3 is 1 + 1 + 0.75 = 2.75.
    auto matrix = [](double seed) {
        ZqGeMatrix3d m;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                m(r, c) = seed + r * 0.5 + c * 0.25; // exact in float
        return m;
    };
    AutoPtr<GRxDMBillboardContext> context = new GRxDMBillboardContext(nullptr, {1, 2, 3}, false);
    context->SetInputMatrix(matrix(1));
    context->SetOutputMatrix(matrix(2));
    context->SetPreTransform(matrix(3));
    context->SetLocalTransform(matrix(4));
    // Set after the matrices, so the flag is on when the context is written; the check that it is
    // off after reading would otherwise prove little.
    context->SetFlag(GRxDM2DRetainedContext::kInitialInputMatrix, true);
    auto* back = dynamic_cast<GRxDMBillboardContext*>(RoundTrip(context.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetInputMatrix(), matrix(1));
    EXPECT_EQ(back->GetOutputMatrix(), matrix(2));
    EXPECT_EQ(back->GetPreTransform(), matrix(3));
    EXPECT_EQ(back->GetLocalTransform(), matrix(4));
    EXPECT_FALSE(back->InitialInputMatrix()) << "reading the input clears the initial-input flag";

    // In a chain the inner context's pre-transform follows from the outer output and its input.
    AutoPtr<GRxDMBillboardContext> outer = new GRxDMBillboardContext(nullptr, {0, 0, 0}, false);
    outer->SetOutputMatrix(ZqGeMatrix3d::translation({2, 0, 0}));
    context->SetPreviousContext(outer.get());
    // The inner context is still the only root, so the outer one gets into the document through
    // the link to it.
    back = dynamic_cast<GRxDMBillboardContext*>(RoundTrip(context.get()));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->PreviousContext(), nullptr);
    EXPECT_EQ(back->PreviousContext()->GetOutputMatrix(), ZqGeMatrix3d::translation({2, 0, 0}));
    // The pre-transform matrix(3) set earlier is not what comes back. The result is the inverse of
    // the outer output, a move by -2 in x, times the input; the x offset 1.75 of matrix(1) becomes
    // -0.25.
    EXPECT_EQ(back->GetPreTransform(), ZqGeMatrix3d::translation({-2, 0, 0}) * matrix(1));
}

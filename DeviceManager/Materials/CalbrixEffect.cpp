/*
 * Lets one effect object draw with many compiled variants of an effect file, picked by a key whose
 * bits switch shader macros on. Update computes the key from the instance, finds or compiles the
 * variant, copies values into a nested instance of it and updates that. ActivatePass then forwards
 * to the variant Update chose, so Update has to come first. The variant table and the current
 * record are shared state; methods that compile or switch variants hold m_specializationLock.
 * Beside this stand an effect that needs positions alone and one that wraps a single fixed shader.
 */
#include "Materials/CalbrixEffect.h"

#include "host/UTx.h"
#include "host/UTxUtil.h"
#include "win/Windows.h"

#include <mutex>

using Nimbal::Devices::ADrawContext;
using Nimbal::Devices::AVirtualDevice;
using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::IRenderEffect;
using Nimbal::Devices::ParamKind;
using Nimbal::Devices::ParameterDecl;
using Nimbal::Devices::ShaderSourceFile;
using Nimbal::Devices::ARenderEffect;
using Nimbal::Objects::UString;

namespace {
const UString* N(const wchar_t* name) { return UString::Intern(name); }
// Marks a parameter the compiled effect does not have. ParameterIndex reports that as a negative
// number, which is stored in the unsigned maps as this value and tested before a value is copied.
constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
} // namespace

// The position in this list is the bit number in the specialization key: key 0x201 has bits 0 and
// 9 set and defines DIFFUSE_TEXTURE and BUMP_TEXTURE. Moving an entry would also break the tests
// on fixed bits in UpdateShaders and TranslateValues.
const char* const g_ShaderMacroNames[kShaderMacroCount] = {
    "DIFFUSE_TEXTURE", "ENVIRONMENT_TEXTURE", "FIX_Z",        "SHADOWS",         "SOFT_SHADOWS",
    "TWO_PIXEL_WIDE",  "THREE_PIXEL_WIDE",    "FOUR_PIXEL_WIDE", "COLOR",         "BUMP_TEXTURE",
    "SHADERMODEL2",    "REFLECTIONMAP",       "IBL",          "ALLLIGHTTYPES",   "INSTANCED",
    "WEIGHTEDAVERAGE", "DEPTHPEELINGINIT",    "DEPTHPEELINGPEEL", "LINKEDLIST",  "CBXTM",
    "WEIGHTEDPRODUCT",
};

// The order is shared: the kCbx constants index the parameter maps built from this list, and the
// table in CalbrixParameters gives kinds and defaults by the same position. A new parameter has to
// go into the same place in both.
const UString* const g_CalbrixParameterNames[kCbxParameterCount] = {
    N(L"EmissiveColor"),     N(L"AmbientColor"),
    N(L"DiffuseColor"),      N(L"SpecularColor"),
    N(L"DiffuseTexture"),    N(L"DiffuseTexCoordTransMatrix"),
    N(L"TextureOnOff"),      N(L"AverageColor"),
    N(L"BumpTexture"),       N(L"BumpTexCoordTransMatrix"),
    N(L"ReflectionMap"),     N(L"ReflectionMapTransMatrix"),
    N(L"EnvironmentTexture"), N(L"EnvironmentTexCoordTransMatrix"),
    N(L"TexCoordMode"),      N(L"TexOpMode"),
    N(L"Miscellaneous"),     N(L"DiffuseSampler"),
    N(L"BumpSampler"),       N(L"CubeDiffuseSampler"),
    N(L"ClippingPlaneFlag"), N(L"InverseBumpMapSize"),
    N(L"LightEnable"),       N(L"BumpAmount"),
};

namespace {
// The navigation widget's parameters, in the order of its index table.
const UString* const kPivoraNames[CalbrixPivoraEffect::kParameterCount] = {
    N(L"Color"),           N(L"ColorSelected"), N(L"ColorClosest"), N(L"ColorText"),
    N(L"RenderType"),      N(L"ObjectIDSelected"), N(L"ObjectIDClosest"), N(L"HasTexture"),
    N(L"Texture"),         N(L"TextureOver"),   N(L"TextureSampler"),
};

// Pairs names with kinds and defaults by position. A default is held as sixteen floats whatever
// the kind, so a Bool or an Int uses the first one and a matrix fills the array.
std::vector<ParameterDecl> CalbrixParameters()
{
    using K = ParamKind;
    // Values left out of an initializer are zero: on holds a single 1, none is all zeros, and
    // black has 1 in its fourth component.
    const std::array<float, 16> black{0, 0, 0, 1}, white{1, 1, 1, 1}, none{}, on{1},
        identity = Nimbal::Devices::mat4<float>::Identity().m, misc{1, 1, 0, 0}, inverseBump{1.0f / 256, 1.0f / 256};
    const std::array<std::pair<K, std::array<float, 16>>, kCbxParameterCount> table = {{
        {K::Float4, black},   {K::Float4, black},    {K::Float4, white},    {K::Float4, white}, {K::Texture, none},
        {K::Matrix, identity}, {K::Bool, on},        {K::Float4, white},    {K::Texture, none}, {K::Matrix, identity},
        {K::Texture, none},   {K::Matrix, identity}, {K::Texture, none},    {K::Matrix, identity}, {K::Int, none},
        {K::Int, none},       {K::Float4, misc},     {K::Sampler, none},    {K::Sampler, none}, {K::Sampler, none},
        {K::Bool, none},      {K::Float2, inverseBump}, {K::Bool, on},      {K::Float, on},
    }};
    std::vector<ParameterDecl> decls;
    for (int i = 0; i < kCbxParameterCount; ++i)
        decls.push_back({g_CalbrixParameterNames[i], table[i].first, table[i].second});
    return decls;
}

// Copies one value between instances of different effects; kinds must agree.
} // namespace

// Goes through the accessor that fits the kind. When a read fails, the target keeps the value it
// had; a kind mismatch copies nothing.
void CopyEffectValue(const EffectInstance& source, int from, EffectInstance& target, int to)
{
    const ParamKind kind = source.Kind(from);
    if (target.Kind(to) != kind)
        return;
    switch (kind) {
    case ParamKind::Int: {
        std::int32_t v = 0;
        if (source.GetInt(from, v))
            target.SetInt(to, v);
        break;
    }
    case ParamKind::Bool: {
        bool v = false;
        if (source.GetBool(from, v))
            target.SetBool(to, v);
        break;
    }
    case ParamKind::Texture: target.SetTexture(to, source.GetTexture(from)); break;
    case ParamKind::Sampler: target.SetSampler(to, source.GetSampler(from)); break;
    default: {
        // The remaining kinds are treated as runs of floats whose length comes from the kind.
        // Sixteen is room for the widest, a matrix.
        float v[16] = {};
        if (source.GetFloats(from, v, Nimbal::Devices::ParamWidth(kind)))
            target.SetFloats(to, v, Nimbal::Devices::ParamWidth(kind));
    }
    }
}

namespace {
// Accepts both kinds of slash. The cut starts one past the last of them, so a\b.fx gives b.fx; a
// path with no slash is returned whole.
std::string FileNameOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return Win::ToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// Describes one shader stage with a single entry point. The callers here pass stage 1 with a VS_
// entry and stage 3 with a PS_ entry.
ShaderSourceFile StageSource(const std::wstring& path, unsigned stage, const wchar_t* entry)
{
    ShaderSourceFile source;
    source.kind = ShaderSourceFile::StageSource;
    source.path = path;
    source.fileName = FileNameOf(path);
    source.stage = stage;
    source.entryPoints.reserve(32);
    source.entryPoints.push_back(N(entry));
    return source;
}
} // namespace

std::wstring CalbrixEffectDirectory()
{
    return UTxUtil::AddPaths(UTxUtil::GetThisUTxDirectoryName(), L"Effects\\");
}

// CBXSpecializationEffect

CBXSpecializationEffect::CBXSpecializationEffect(AVirtualDevice& device, const UString* name)
    : ARenderEffect(name), m_device(&device)
{
    // Counts are kept per class. This one is for ARenderEffect and a derived class adds its own,
    // so an increase in a constructor needs its matching decrease in the destructor.
    NetObjectCountImpl<ARenderEffect>::IncreaseNetObjectCount();
}

CBXSpecializationEffect::~CBXSpecializationEffect() { NetObjectCountImpl<ARenderEffect>::DecreaseNetObjectCount(); }

const UString* CBXSpecializationEffect::InterfaceID()
{
    static const UString* const id = N(L"CBXSpecializationEffect");
    return id;
}

// Replaces the whole variant table. The new one is filled before the lock is taken, so the lock
// covers just the swap. m_current points at a record of the old table, which dies with it, so it
// has to be cleared in the same locked section. The sources are copied, but the macro and
// parameter name arrays are kept as pointers and must outlive the table.
void CBXSpecializationEffect::InitializeSpecializationTable(const ShaderSourceFile* sources, unsigned sourceCount,
                                                            const char* const* macroNames, unsigned macroCount,
                                                            const UString* const* parameterNames,
                                                            unsigned parameterCount)
{
    auto table = std::make_unique<Table>();
    table->sources.assign(sources, sources + sourceCount);
    table->device = m_device;
    table->macroNames = macroNames;
    table->macroCount = macroCount;
    // Names and count are valid only together: if either is missing, both end up empty and the
    // variants get no parameter map.
    table->parameterNames = parameterCount ? parameterNames : nullptr;
    table->parameterCount = parameterNames ? parameterCount : 0;
    table->macroList.reserve(macroCount);
    // FindOrCreateSpecialization uses the selection list just for tables with more than two
    // sources.
    if (sourceCount > 2)
        table->selection.reserve(sourceCount);
    std::lock_guard lock(m_specializationLock);
    m_table = std::move(table);
    m_current = nullptr;
}

// Short form for a single effect file: it goes through the other overload with one source and sets
// no stage or entry point.
void CBXSpecializationEffect::InitializeSpecializationTable(const std::wstring& effectFile, const char* const* macroNames,
                                                            unsigned macroCount, const UString* const* parameterNames,
                                                            unsigned parameterCount)
{
    ShaderSourceFile source;
    source.path = effectFile;
    source.fileName = FileNameOf(effectFile);
    InitializeSpecializationTable(&source, 1, macroNames, macroCount, parameterNames, parameterCount);
}

const std::vector<ShaderSourceFile>& CBXSpecializationEffect::GetShaderSourceFiles() const
{
    static const std::vector<ShaderSourceFile> none;
    return m_table ? m_table->sources : none;
}

// Answers for a key without switching to it. The current variant is used if it matches; otherwise
// one is found or compiled and recorded, while m_current stays as it was. A query can therefore
// cost a compile with the lock held. No table or no effect gives 0.
unsigned CBXSpecializationEffect::RequiredVertexFormatForKey(unsigned key, std::uint64_t sources) const
{
    auto* self = const_cast<CBXSpecializationEffect*>(this);
    std::lock_guard lock(m_specializationLock);
    const Specialization* record = m_current && m_current->key == key && m_current->effect
                                       ? m_current
                                       : (m_table ? self->FindOrCreateSpecialization(*m_table, key, sources) : nullptr);
    return record && record->effect ? record->effect->RequiredVertexFormat(nullptr, 0) : 0;
}

// Returns the variant for a key, compiling and recording it if needed. Callers hold
// m_specializationLock, since the records and the scratch lists of the table change here. Matching
// goes by key alone; stageMask has a say just when a table with more than two sources compiles a
// key.
CBXSpecializationEffect::Specialization* CBXSpecializationEffect::FindOrCreateSpecialization(Table& table, unsigned key,
                                                                                              std::uint64_t stageMask)
{
    for (const auto& record : table.records)
        if (record->key == key)
            return record.get();
    if (!table.device || table.sources.empty())
        return nullptr;

    table.macroList.clear();
    // Bit i of the key defines macro i, without a value. The bound of 32 keeps the shift inside
    // the width of the key, as a wider shift is undefined.
    for (unsigned i = 0; i < table.macroCount && i < 32; ++i)
        if (key & (1u << i))
            table.macroList.push_back({table.macroNames[i], nullptr});
    const auto macroCount = static_cast<unsigned>(table.macroList.size());

    auto* cache = table.device->EffectCache();
    IRenderEffect* compiled;
    // There are three ways to compile: a whole effect file by its path, one or two sources passed
    // as they are, or a choice from a longer list. In the last case bit i of stageMask takes
    // source i, so a mask of 0x5 takes sources 0 and 2.
    if (table.sources.front().kind == ShaderSourceFile::EffectFile) {
        const std::wstring& path = table.sources.front().path;
        compiled = cache->Acquire(UString::Intern(path), path, nullptr, table.macroList.data(), macroCount,
                                  table.device);
    } else if (table.sources.size() <= 2) {
        compiled = cache->Acquire(table.sources.data(), static_cast<unsigned>(table.sources.size()),
                                  table.macroList.data(), macroCount, key, table.device);
    } else {
        table.selection.clear();
        for (std::size_t i = 0; i < table.sources.size() && i < 64; ++i)
            if (stageMask & (std::uint64_t{1} << i))
                table.selection.push_back(table.sources[i]);
        compiled = cache->Acquire(table.selection.data(), static_cast<unsigned>(table.selection.size()),
                                  table.macroList.data(), macroCount, key, table.device);
    }
    // A null result is not recorded, so the next request for this key tries again.
    if (!compiled)
        return nullptr;
    if (compiled == cache->ErrorEffect()) {
        // Recorded like any variant below, so the user hears of a key once.
        HINSTANCE strings = UTx::GetFacilityHInst(3);
        UTx::SafeMessageBox(UTx::LoadResourceString(strings, 23412).c_str(),
                            UTx::LoadResourceString(strings, 23411).c_str(), 0, nullptr);
    }

    auto record = std::make_unique<Specialization>();
    record->key = key;
    record->effect = compiled;
    if (table.parameterNames) {
        // Translates positions in parameterNames into positions in the compiled variant. This is
        // done once per variant, so that copying values later needs no lookup by name.
        record->parameterMap = std::make_unique<std::uint32_t[]>(table.parameterCount);
        for (unsigned i = 0; i < table.parameterCount; ++i) {
            const int index = compiled->ParameterIndex(table.parameterNames[i]);
            record->parameterMap[i] = index < 0 ? kNoIndex : static_cast<std::uint32_t>(index);
        }
    }
    // Records are held by pointer, so growing the vector does not move them and m_current stays
    // valid.
    table.records.push_back(std::move(record));
    return table.records.back().get();
}

// Keys come back in the order in which their variants were recorded, as a copy that does not
// depend on the lock. Without a table the list is empty.
std::vector<unsigned> CBXSpecializationEffect::SpecializationKeys() const
{
    std::lock_guard lock(m_specializationLock);
    std::vector<unsigned> keys;
    if (m_table)
        for (const auto& record : m_table->records)
            keys.push_back(record->key);
    return keys;
}

bool CBXSpecializationEffect::Activate(ADrawContext* context) { return ARenderEffect::Activate(context); }

void CBXSpecializationEffect::Terminate(AVirtualDevice* device)
{
    {
        // The inner block gives the lock back before the base class runs. Terminating the current
        // variant is enough here, because Update terminates the old one when it switches.
        std::lock_guard lock(m_specializationLock);
        if (m_current && m_current->effect)
            m_current->effect->Terminate(device);
    }
    ARenderEffect::Terminate(device);
}

// Gives 0 until Update has chosen a variant, so a loop over the passes then does nothing.
int CBXSpecializationEffect::GetPassCount() const
{
    std::lock_guard lock(m_specializationLock);
    return m_current && m_current->effect ? m_current->effect->GetPassCount() : 0;
}

// Runs the base class's pass first, then the variant's. The pointer is read under the lock but
// used after its release, so the variant's activation does not run with the lock held.
void CBXSpecializationEffect::ActivatePass(ADrawContext* context, int pass)
{
    ARenderEffect::ActivatePass(context, pass);
    IRenderEffect* variant = nullptr;
    {
        std::lock_guard lock(m_specializationLock);
        if (m_current)
            variant = m_current->effect.get();
    }
    if (variant)
        variant->ActivatePass(context, pass);
}

// CalbrixAdvancedEffect

CalbrixAdvancedEffect::CalbrixAdvancedEffect(AVirtualDevice& device, const std::wstring& effectFile)
    : CBXSpecializationEffect(device, UString::Intern(effectFile)), m_effectFile(effectFile),
      m_nextGen(device.IsNextGen())
{
    NetObjectCountImpl<CalbrixAdvancedEffect>::IncreaseNetObjectCount();
    std::vector<ShaderSourceFile> sources;
    // A next-gen device gets the same file twice, once per stage with its own entry point, which
    // leads to the two-source path of FindOrCreateSpecialization. Other devices get one source for
    // the whole file.
    if (m_nextGen) {
        sources.push_back(StageSource(effectFile, 1, L"VS_CalbrixBasic"));
        sources.push_back(StageSource(effectFile, 3, L"PS_CalbrixBasic"));
    } else {
        ShaderSourceFile source;
        source.path = effectFile;
        source.fileName = FileNameOf(effectFile);
        sources.push_back(std::move(source));
    }
    InitializeSpecializationTable(sources.data(), static_cast<unsigned>(sources.size()), g_ShaderMacroNames,
                                  kShaderMacroCount, g_CalbrixParameterNames, kCbxParameterCount);
    // The hash key is the path without its extension, so a\b.fx gives a\b. A path with no dot sets
    // none.
    if (const std::size_t dot = effectFile.rfind(L'.'); dot != std::wstring::npos)
        SetHashKey(UString::Intern(effectFile.substr(0, dot)));
    // Parameters are added in table order, because TranslateValues uses one index both for the
    // instance's value and for the variant's parameter map. The texture index map is set up once
    // they are declared.
    for (const ParameterDecl& decl : CalbrixParameters())
        AddParameter(decl);
    InitializeTextureIndexMap();
}

CalbrixAdvancedEffect::~CalbrixAdvancedEffect() { NetObjectCountImpl<CalbrixAdvancedEffect>::DecreaseNetObjectCount(); }

const UString* CalbrixAdvancedEffect::InterfaceID()
{
    static const UString* const id = N(L"CalbrixAdvancedEffect");
    return id;
}

// Answers to its own identifier and to that of the specialization base before asking
// ARenderEffect. Interned identifiers make a pointer comparison enough.
void* CalbrixAdvancedEffect::GetInterface(const UString* id)
{
    if (id == InterfaceID() || id == CBXSpecializationEffect::InterfaceID())
        return this;
    return ARenderEffect::GetInterface(id);
}

EffectInstance* CalbrixAdvancedEffect::NewInstance() { return new CalbrixAdvancedEffectInstance(*this, NextInstanceNumber()); }

// Builds a fresh effect from the same file for the given device. The new object starts with an
// empty set of variants, so its keys are requested from that device's cache again.
CalbrixAdvancedEffect* CalbrixAdvancedEffect::CloneEffect(AVirtualDevice& device) const
{
    return new CalbrixAdvancedEffect(device, m_effectFile);
}

// Returns a copy, because UpdateShaders can replace the list once the lock is released. A source
// index out of range gives an empty list.
std::vector<const UString*> CalbrixAdvancedEffect::EntryPoints(unsigned source) const
{
    std::lock_guard lock(m_specializationLock);
    if (!m_table || source >= m_table->sources.size())
        return {};
    return m_table->sources[source].entryPoints;
}

// Swaps the entry points of the two stage sources for wide lines. Bits 5, 6 and 7 of the key
// select the lists for two, three and four pixels, with 4, 5 and 12 vertex entry points; if
// several are set the highest wins, since later rounds overwrite earlier ones. Callers hold the
// lock and call this before FindOrCreateSpecialization, which compiles from these lists.
void CalbrixAdvancedEffect::UpdateShaders(unsigned key)
{
    static const wchar_t* const kTwo[] = {L"VS_CalbrixBasicWideLineZeroXZeroY", L"VS_CalbrixBasicWideLineZeroXNegY",
                                          L"VS_CalbrixBasicWideLinePosXZeroY", L"VS_CalbrixBasicWideLinePosXNegY"};
    static const wchar_t* const kThree[] = {L"VS_CalbrixBasicWideLineZeroXPosY", L"VS_CalbrixBasicWideLineNegXZeroY",
                                            L"VS_CalbrixBasicWideLineZeroXZeroY", L"VS_CalbrixBasicWideLinePosXZeroY",
                                            L"VS_CalbrixBasicWideLineZeroXNegY"};
    // Read as offsets, the names cover a four by four square without its corners: two in the top
    // row, four in each middle row and two in the bottom row.
    static const wchar_t* const kFour[] = {
        L"VS_CalbrixBasicWideLineZeroXPosY",  L"VS_CalbrixBasicWideLinePosXPosY",   L"VS_CalbrixBasicWideLineNegXZeroY",
        L"VS_CalbrixBasicWideLineZeroXZeroY", L"VS_CalbrixBasicWideLinePosXZeroY",  L"VS_CalbrixBasicWideLinePos2XZeroY",
        L"VS_CalbrixBasicWideLineNegXNegY",   L"VS_CalbrixBasicWideLineZeroXNegY",  L"VS_CalbrixBasicWideLinePosXNegY",
        L"VS_CalbrixBasicWideLinePos2XNegY",  L"VS_CalbrixBasicWideLineZeroXNeg2Y", L"VS_CalbrixBasicWideLinePosXNeg2Y"};
    static const auto intern = [](const auto& names) {
        std::vector<const UString*> list;
        for (const wchar_t* name : names)
            list.push_back(N(name));
        return list;
    };
    static const std::vector<const UString*> lists[3] = {intern(kTwo), intern(kThree), intern(kFour)};
    static const UString* const pixel = N(L"PS_CalbrixBasicWideLine");
    if (!m_table || m_table->sources.size() < 2)
        return;
    for (unsigned bit = 5; bit <= 7; ++bit) {
        if (!(key & (1u << bit)))
            continue;
        const std::vector<const UString*>& list = lists[bit - 5];
        m_table->sources[0].entryPoints = list;
        // One pixel entry point serves all the offsets, so it is repeated until both stages have
        // lists of the same length.
        m_table->sources[1].entryPoints.assign(list.size(), pixel);
    }
}

// Locks are taken in a fixed order, m_specializationLock first and the instance's SyncRoot inside
// it. Code that needs both has to keep that order, or two threads can block each other.
void CalbrixAdvancedEffect::Update(ADrawContext& context, const EffectInstance& constInstance)
{
    ARenderEffect::Update(context, constInstance);
    // The instance's key, nested data and dirty marks are the drawing thread's to update.
    auto& instance = const_cast<EffectInstance&>(constInstance);
    auto* own = static_cast<CalbrixAdvancedEffectInstance*>(
        instance.GetInterface(CalbrixAdvancedEffectInstance::InterfaceID()));
    // An instance that does not answer to the interface gets key 0, the variant with no macros
    // defined.
    const unsigned key = own ? own->ComputeSpecializationKey(&context) : 0;

    std::unique_lock lock(m_specializationLock);
    if (m_nextGen)
        UpdateShaders(key);
    // The variant is switched when the key differs or none is current, and the old one is
    // terminated before the new one takes its place. The stage mask can be 0, because this class
    // sets up at most two sources and the mask is read for longer lists alone.
    if (!m_current || m_current->key != key) {
        if (m_current && m_current->effect)
            m_current->effect->Terminate(context.Device());
        m_current = m_table ? FindOrCreateSpecialization(*m_table, key, 0) : nullptr;
    }
    if (!m_current || !m_current->effect) {
        Nimbal::Objects::ObjModel::Warning(L"Failed to update effect.");
        return;
    }
    IRenderEffect* variant = m_current->effect.get();
    variant->Activate(&context);
    Nimbal::Devices::NestedEffectData* nested = instance.InitNestedEffectData(variant);
    // The first test avoids the sync lock when nothing has changed; the second is needed because
    // another thread may have cleared the marks in between. nested->dirty then remembers the
    // change until the values are copied below.
    if (instance.ValuesDirty()) {
        std::lock_guard sync(instance.SyncRoot());
        if (instance.ValuesDirty()) {
            nested->dirty = true;
            instance.ClearDirty();
        }
    }
    // A nested instance belongs to one variant. A new one does not hold this instance's values
    // yet, so they have to be copied even if none has changed.
    if (!nested->local || nested->local->Effect() != variant) {
        nested->local = variant->NewInstance();
        nested->dirty = true;
    }
    if (nested->dirty) {
        std::lock_guard sync(instance.SyncRoot());
        // The copy is forced because ClearDirty may already have run, so the marks on single
        // parameters cannot be relied on to tell what changed.
        TranslateValues(context, instance, *nested->local, true);
        nested->dirty = false;
    }
    // This reference keeps the nested instance alive once the lock is released, when another
    // thread could replace nested->local.
    Nimbal::Objects::AutoPtr<EffectInstance> local = nested->local;
    lock.unlock();
    variant->Update(context, *local);
}

// Copies values to the variant's instance through the parameter map. The key limits the work: key
// 0x200 sends the four colours, the five bump parameters and the last group of three, and skips
// the diffuse texture group. The caller holds m_specializationLock, as m_current is read here.
void CalbrixAdvancedEffect::TranslateValues(ADrawContext&, const EffectInstance& source, EffectInstance& target,
                                            bool force)
{
    if (!m_current || !m_current->parameterMap)
        return;
    const unsigned key = m_current->key;
    const std::uint32_t* map = m_current->parameterMap.get();
    auto copy = [&](std::initializer_list<int> indices) {
        // A parameter is copied if the call is forced or the parameter is marked, and if the
        // variant has it at all.
        for (int i : indices)
            if ((force || source.IsDirty(i)) && map[i] != kNoIndex)
                CopyEffectValue(source, i, target, static_cast<int>(map[i]));
    };
    copy({kCbxEmissiveColor, kCbxAmbientColor, kCbxDiffuseColor, kCbxSpecularColor});
    if (key & (1u << 0))
        copy({kCbxDiffuseTexture, kCbxDiffuseTexCoordTransMatrix, kCbxCubeDiffuseSampler, kCbxDiffuseSampler,
              kCbxTextureOnOff, kCbxAverageColor, kCbxTexCoordMode, kCbxTexOpMode});
    if (key & (1u << 9))
        copy({kCbxBumpTexture, kCbxBumpTexCoordTransMatrix, kCbxInverseBumpMapSize, kCbxBumpSampler, kCbxBumpAmount});
    if (key & (1u << 1))
        copy({kCbxReflectionMap, kCbxReflectionMapTransMatrix});
    copy({kCbxMiscellaneous, kCbxClippingPlaneFlag, kCbxLightEnable});
    if (source.HasOverrideState()) {
        // The device's states are shared by value already; the variant draws with the same objects.
        const auto* from = source.OverrideState();
        auto* to = target.OverrideState();
        to->blend = from->blend.get();
        to->rasterizer = from->rasterizer.get();
        to->depthStencil = from->depthStencil.get();
    }
}

unsigned CalbrixAdvancedEffect::RequiredVertexFormat(unsigned stage) const { return RequiredVertexFormat(nullptr, stage); }

// The stage is ignored. Without an instance the current variant answers; if there is none, the
// default instance supplies the key. A variant may be compiled to find the answer, but m_current
// is left alone.
unsigned CalbrixAdvancedEffect::RequiredVertexFormat(const EffectInstance* instance, unsigned) const
{
    auto* self = const_cast<CalbrixAdvancedEffect*>(this);
    if (!instance) {
        {
            // This block gives the lock back before it is taken again further down.
            std::lock_guard lock(m_specializationLock);
            if (m_current && m_current->effect)
                return m_current->effect->RequiredVertexFormat(nullptr, 0);
        }
        instance = self->DefaultInstance();
    }
    // Computing the key without a context only refreshes the instance's own part of it.
    auto* own = static_cast<CalbrixAdvancedEffectInstance*>(
        const_cast<EffectInstance*>(instance)->GetInterface(CalbrixAdvancedEffectInstance::InterfaceID()));
    const unsigned key = own ? own->ComputeSpecializationKey(nullptr) : 0;
    std::lock_guard lock(m_specializationLock);
    if (m_nextGen)
        self->UpdateShaders(key);
    const Specialization* record = m_current && m_current->key == key && m_current->effect
                                       ? m_current
                                       : (m_table ? self->FindOrCreateSpecialization(*m_table, key, 0) : nullptr);
    return record && record->effect ? record->effect->RequiredVertexFormat(nullptr, 0) : 0;
}

// The listed types pass unchanged, 12 asks for a point list, 13 asks for a line list, and the rest
// become 0.
Nimbal::Objects::EPrimitiveType CalbrixAdvancedEffect::RequiredPrimitiveType(Nimbal::Objects::EPrimitiveType type) const
{
    switch (static_cast<unsigned>(type)) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 10: case 14: case 20: return type;
    case 12: return Nimbal::Objects::kPointList;
    case 13: return Nimbal::Objects::kLineList;
    default: return static_cast<Nimbal::Objects::EPrimitiveType>(0);
    }
}

// Made on first request, with instance number 0, and kept until ReleaseRef or the end of the
// effect drops it.
EffectInstance* CalbrixAdvancedEffect::DefaultInstance()
{
    if (!m_defaultInstance)
        m_defaultInstance = new CalbrixAdvancedEffectInstance(*this, 0);
    return m_defaultInstance.get();
}

void CalbrixAdvancedEffect::ReleaseRef()
{
    // Two references left, one of them the default instance's that only this effect holds:
    // let the instance go first, so that the last release ends both.
    if (RefCount() == 2 && m_defaultInstance && m_defaultInstance->RefCount() == 1)
        m_defaultInstance.reset();
    // If the default instance was dropped above, its reference to this effect went with it: the
    // count fell from 2 to 1, and this call takes it to 0.
    CBXSpecializationEffect::ReleaseRef();
}

// NullEffect

NullEffect::NullEffect(AVirtualDevice& device) : ARenderEffect(N(L"NullEffect")), m_device(&device)
{
    NetObjectCountImpl<NullEffect>::IncreaseNetObjectCount();
}

NullEffect::~NullEffect() { NetObjectCountImpl<NullEffect>::DecreaseNetObjectCount(); }

const UString* NullEffect::InterfaceID()
{
    static const UString* const id = N(L"NullEffect");
    return id;
}

void* NullEffect::GetInterface(const UString* id) { return id == InterfaceID() ? this : ARenderEffect::GetInterface(id); }

unsigned NullEffect::RequiredVertexFormat(unsigned) const { return Nimbal::Objects::kVFPosition; }

// With no device, or with the one it was made for, the effect serves as its own clone, so the
// caller may get this same object back. Another device gets a new one.
NullEffect* NullEffect::CloneEffect(AVirtualDevice* device)
{
    if (!device || device == m_device)
        return this;
    return new NullEffect(*device);
}

// CalbrixPivoraEffect

CalbrixPivoraEffect::CalbrixPivoraEffect(AVirtualDevice& device) : ARenderEffect(N(L"CalbrixPivoraEffect"))
{
    NetObjectCountImpl<CalbrixPivoraEffect>::IncreaseNetObjectCount();
    // Filled first because the constructor can return early, when the file is missing or the cache
    // gives no effect. The object then exists with no inner effect, no declared parameters and its
    // indices all marked as missing.
    m_indices.fill(kNoIndex);
    auto* cache = device.EffectCache();
    const std::wstring directory = CalbrixEffectDirectory();
    if (device.IsNextGen()) {
        const std::wstring path = directory + L"Pivora12.hlsl";
        if (!PathFileExistsW(path.c_str()))
            return;
        // No macros and key 0 are passed, as this shader has a single variant.
        const ShaderSourceFile sources[2] = {StageSource(path, 1, L"VS_Pivora"), StageSource(path, 3, L"PS_Pivora")};
        m_inner = cache->Acquire(sources, 2, nullptr, 0, 0, &device);
    } else {
        const std::wstring path = directory + L"Pivora10.fx";
        if (!PathFileExistsW(path.c_str()))
            return;
        m_inner = cache->Acquire(UString::Intern(path), path, nullptr, nullptr, 0, &device);
    }
    if (!m_inner)
        return;
    // Index i means the same parameter in kPivoraNames, m_indices and kinds, so names and kinds
    // must keep one order.
    for (unsigned i = 0; i < kParameterCount; ++i) {
        const int index = m_inner->ParameterIndex(kPivoraNames[i]);
        m_indices[i] = index < 0 ? kNoIndex : static_cast<std::uint32_t>(index);
    }
    using K = ParamKind;
    // Integer and Bool defaults are carried as floats too: RenderType and the two object ids start
    // at -1, HasTexture at 1.
    const std::array<float, 16> white{1, 1, 1, 1}, minusOne{-1}, on{1}, none{};
    const std::pair<K, std::array<float, 16>> kinds[kParameterCount] = {
        {K::Float4, white},   {K::Float4, white},   {K::Float4, white}, {K::Float4, white},
        {K::Int, minusOne},   {K::Int, minusOne},   {K::Int, minusOne}, {K::Bool, on},
        {K::Texture, none},   {K::Texture, none},   {K::Sampler, none},
    };
    for (unsigned i = 0; i < kParameterCount; ++i)
        AddParameter({kPivoraNames[i], kinds[i].first, kinds[i].second});
    InitializeTextureIndexMap();
}

CalbrixPivoraEffect::~CalbrixPivoraEffect() { NetObjectCountImpl<CalbrixPivoraEffect>::DecreaseNetObjectCount(); }

const UString* CalbrixPivoraEffect::InterfaceID()
{
    static const UString* const id = N(L"CalbrixPivoraEffect");
    return id;
}

void* CalbrixPivoraEffect::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : ARenderEffect::GetInterface(id);
}

/*
 * Finds out which object lies at a pixel: identifiers are drawn as colours, copied into a 32-bit
 * bitmap and decoded from there. Begin allocates the bitmap, plans the tiles and creates the
 * device surfaces. After a tile is drawn, EndTile or NextTile reads it back, and GetID and
 * EnumerateIDs then work on the bitmap alone. SetCurrentID, ReadBack and the two lookups share one
 * byte order, so a change to one of them must be matched in the others.
 */
#include "Factory/DMidbuffer.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"

#include "host/UTxResult.h"

#include <algorithm>
#include <cstring>

using Nimbal::Devices::ATarget;

namespace {
constexpr unsigned kColourFormat = 52;
constexpr int kBeginAttempts = 6;
} // namespace

GRxDMIDBuffer::GRxDMIDBuffer(GRxDMFactory* factory)
    : m_factory(factory), m_device(factory ? factory->GetVirtualDevice() : nullptr)
{
    if (factory) {
        factory->RegisterDevice(GRxDMFactory::DeviceKind::IDBuffer, this);
        m_tiling.limit[0] = m_tiling.limit[1] = factory->GetMaxTargetSize();
    }
}

GRxDMIDBuffer::~GRxDMIDBuffer()
{
    End();
    if (m_factory)
        m_factory->UnregisterDevice(GRxDMFactory::DeviceKind::IDBuffer, this);
}

void GRxDMIDBuffer::ReleaseDeviceSurfaces()
{
    // The release is handed the factory and the device, so it comes before the pointers are
    // cleared. With m_factory null the destructor no longer unregisters, and identifiers already
    // read back stay available in the bitmap.
    ReleaseSurfaces();
    m_factory = nullptr;
    m_device = nullptr;
}

bool GRxDMIDBuffer::IsReady() { return m_factory && m_device && m_factory->IsDeviceReady(); }
// False without a factory, so after a shutdown the buffer counts as not ready rather than as lost.
bool GRxDMIDBuffer::IsDeviceLost() { return m_factory && !m_factory->IsDeviceValid(); }
bool GRxDMIDBuffer::IsDeviceReady() { return m_device && m_device->IsReady(); }
bool GRxDMIDBuffer::RecoverLostDevice() { return m_factory && m_factory->RecoverLostDevice(); }

bool GRxDMIDBuffer::Fail()
{
    // The error is read first because the clean-up makes system calls of its own that may
    // overwrite it.
    UTxResult::PostWindowsError(::GetLastError());
    m_bitmap.Delete();
    return false;
}

bool GRxDMIDBuffer::Begin(HDC dc, const CSize& size, int bitCount, int rotation)
{
    // Targets already held are kept as they are; a new size or rotation takes effect only after
    // End.
    if (m_targets.colour)
        return true;
    if (!m_device)
        return false;
    // The read-back writes 4-byte pixels, and GetID reads them.
    if (bitCount != kBitCount) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        UTxResult::PostWindowsError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const int width = std::max<int>(1, size.cx), height = std::max<int>(1, size.cy);
    // Computed in 64 bits: 30000 x 30000 pixels at 4 bytes make 3.6 billion, more than an int
    // holds.
    const long long bytes = static_cast<long long>(bitCount) / 8 * width * height;
    if (bytes > DMDeviceBitmap::kLargestByteCount) {
        UTxResult::PostWindowsError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    m_bitmap.Delete();
    m_width = width;
    m_height = height;
    m_widthValue = width;
    m_heightValue = height;
    m_bitCount = bitCount;
    m_rotation = rotation & 3;
    const bool turned = m_rotation == 1 || m_rotation == 3;

    m_bitmap.memoryDC = ::CreateCompatibleDC(dc);
    if (!m_bitmap.memoryDC)
        return Fail();
    m_header = DMDeviceBitmap::Header(width, height, bitCount);
    if (!m_bitmap.Create(dc, m_header))
        return false;

    if (m_tiling.limit[0] == 0 || m_tiling.limit[1] == 0)
        m_tiling.limit[0] = m_tiling.limit[1] = m_factory ? m_factory->GetMaxTargetSize() : 0;
    for (int attempt = 0; attempt < kBeginAttempts && !m_begun; ++attempt) {
        // With rotation 1 or 3 the picture is drawn turned: an 800 x 600 bitmap is planned as 600
        // x 800, and CopyTile receives the rotation to place the pixels.
        m_tiling.Plan(turned ? height : width, turned ? width : height);
        m_tilingFlag = false;
        m_begun = CreateSurfaces();
        if (!m_begun) {
            // CreateSurfaces accepts a colour target that is already there, so nothing of the old
            // tile size may remain when the next round plans again.
            ReleaseSurfaces();
            m_tiling.HalveLimit();
        }
    }
    if (m_begun)
        return true;
    End();
    return false;
}

bool GRxDMIDBuffer::CreateSurfaces()
{
    if (m_targets.colour)
        return true;
    if (!m_factory || !m_device || !m_device->IsReady())
        return false;
    // One sample per pixel, because averaging samples along an edge would mix two identifiers into
    // a third that belongs to neither object.
    if (!m_targets.Acquire(m_device, m_tiling.tileWidth, m_tiling.tileHeight, 1)) {
        ReleaseSurfaces();
        return false;
    }
    m_surfaceFlag = false;
    return MakeCurrent();
}

void GRxDMIDBuffer::ReleaseSurfaces()
{
    m_begun = false;
    m_targets.Release(m_factory, m_device, this);
}

bool GRxDMIDBuffer::MakeCurrent()
{
    m_targets.Bind(m_factory, m_device, this);
    return true;
}

void GRxDMIDBuffer::End()
{
    ReleaseSurfaces();
    m_bitmap.Delete();
}

void GRxDMIDBuffer::AdjustCameraForTile(GRxDirectCamera* camera, CRect* tileExtent)
{
    m_tiling.AdjustCamera(camera, tileExtent);
}

void GRxDMIDBuffer::BeginTile(int tile)
{
    SetTiling();
    m_tiling.Select(tile);
}

void GRxDMIDBuffer::EndTile(int) { NextTile(); }

int GRxDMIDBuffer::NextTile()
{
    // The read-back comes before Advance: CopyTile gets no tile number and depends on m_tiling
    // still describing the tile just drawn.
    ReadBack();
    m_tiling.Advance();
    m_tiling.Select(m_tiling.index);
    return m_tiling.row;
}

bool GRxDMIDBuffer::ReadBack()
{
    if (!m_begun || !m_targets.colour || !m_bitmap.bits)
        return false;
    Nimbal::Objects::AutoPtr<ATarget> readable = m_targets.colour->StagingCopy();
    unsigned pitch = 0;
    const std::uint8_t* source = readable ? readable->Map(pitch) : nullptr;
    if (!source)
        return false;
    const std::size_t stride = static_cast<std::size_t>(m_width) * 4;
    // Both branches leave blue, green, red and 0 in the bitmap; the second swaps the first and
    // third bytes to get there.
    if (m_targets.colour->Format() == kColourFormat)
        m_tiling.CopyTile(source, pitch, m_rotation, nullptr, m_bitmap.bits, m_width, m_height, stride, 4,
                          [](const std::uint8_t* in, std::uint8_t* out) {
                              out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 0;
                          });
    else
        m_tiling.CopyTile(source, pitch, m_rotation, nullptr, m_bitmap.bits, m_width, m_height, stride, 4,
                          [](const std::uint8_t* in, std::uint8_t* out) {
                              out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 0;
                          });
    readable->Unmap();
    return m_begun;
}

unsigned GRxDMIDBuffer::GetID(int x, int y)
{
    // 0 also answers a position outside the bitmap, so a caller cannot tell that from a pixel
    // where nothing was drawn.
    if (!m_bitmap.bits || x < 0 || x >= m_width || y < 0 || y >= m_height)
        return 0;
    // Identifier 0x030201 lies here as the bytes 3, 2, 1, 0, and 3 << 16 | 2 << 8 | 1 restores it.
    const std::uint8_t* p = m_bitmap.bits + 4 * (static_cast<std::size_t>(y) * m_width + x);
    return static_cast<unsigned>(p[3]) << 24 | static_cast<unsigned>(p[0]) << 16 | static_cast<unsigned>(p[1]) << 8 |
           p[2];
}

void GRxDMIDBuffer::EnumerateIDs(GRxIDBufferCallback* callback)
{
    if (!callback || !m_bitmap.bits)
        return;
    const std::size_t count = static_cast<std::size_t>(m_width) * m_height;
    const std::uint8_t* p = m_bitmap.bits;
    // Reports by pixel, not by object: an identifier covering 50 pixels reaches the callback 50
    // times.
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, p, 4);
        // Read as a little-endian number, the bytes 3, 2, 1, 0 are 0x00010203; exchanging the
        // lowest and the third byte gives 0x030201, the same result as GetID.
        if (value != 0)
            callback->OnID((value & 0xFF00FF00u) | (value & 0xFFu) << 16 | (value >> 16 & 0xFFu));
    }
}

bool GRxDMIDBuffer::SaveBMP(const wchar_t* path)
{
    if (!m_bitmap.bits)
        return false;
    const auto bytes = static_cast<std::uint32_t>(static_cast<long long>(m_height) * m_bitCount * m_width / 8);
    return DMWriteBMPFile(path, m_header, m_bitmap.bits, bytes);
}

void GRxDMIDBufferDrawTarget::FlushCachedMesh()
{
    if (GRxDrawTarget* target = GetTarget())
        target->FlushCachedMesh();
}

bool GRxDMIDBufferDrawTarget::SetCurrentID(unsigned id)
{
    // The lowest byte becomes red, the next green, the third blue: 0x030201 gives 1/255, 2/255 and
    // 3/255, which 8-bit channels store as 1, 2 and 3. The number is remembered even if the
    // wrapped target is of another type and receives no colour.
    m_currentID = id;
    if (auto* target = dynamic_cast<GRxDMDrawTarget*>(GetTarget()))
        target->SetColor(GRxColor{static_cast<float>(id & 0xFFu) / 255.0f, static_cast<float>(id >> 8 & 0xFFu) / 255.0f,
                                  static_cast<float>(id >> 16 & 0xFFu) / 255.0f,
                                  static_cast<float>(id >> 24 & 0xFFu) / 255.0f});
    return true;
}

bool GRxDMIDBufferDrawTarget::SetIDBufferObject(void* object)
{
    m_hostObject = object;
    return true;
}

bool GRxDMIDBufferDrawTarget::EnumerateIDs(GRxIDBufferCallback* callback)
{
    if (auto* buffer = dynamic_cast<GRxIDBuffer*>(GetDevice()))
        buffer->EnumerateIDs(callback);
    return true;
}

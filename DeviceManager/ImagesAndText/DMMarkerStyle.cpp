/*
 * Marker calls run down a chain: the manager finds a style by index, the style forwards to the
 * single engine it owns, and the bitmap engine picks the image stored at the marker's index. A
 * style starts without an engine, so SetEngineType has to come before markers are added. The
 * colour key and hot spot held by the bitmap engine act on later adds only, so they are set
 * between those two steps. Deletion follows the same chain, from manager to styles to engine to
 * images.
 */
#include "ImagesAndText/DMMarkerStyle.h"

#include "ImagesAndText/DMImage.h"
#include "host/GRxColor.h"

#include <cstring>

// ---- bitmap engine ---------------------------------------------------------------------

GRxDMBitmapMarkerEngine::~GRxDMBitmapMarkerEngine()
{
    // The list also holds images whose load failed, and they are freed here with the rest.
    for (GRxDMImage* marker : m_markers)
        delete marker;
}

GRxDMImage* GRxDMBitmapMarkerEngine::Marker(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < m_markers.size() ? m_markers[static_cast<std::size_t>(index)]
                                                                           : nullptr;
}

// A marker that fails to load still takes its index, so that indices follow the calls.
template <class Load>
bool GRxDMBitmapMarkerEngine::Add(Load load)
{
    // The list owns the image from the push onwards, so a failed load needs no cleanup here. If
    // the second of three adds fails, the third marker still gets index 2 and the count is 3.
    auto* image = new GRxDMImage(m_factory);
    m_markers.push_back(image);
    const bool loaded = load(*image);
    // Runs after the load and only when it succeeded. The resource and file loads were told not to
    // use the bitmap's own key and hot spot in this case, so these two calls supply them.
    if (loaded && m_overrideSet) {
        image->SetTransparentColorF(m_transparentColor);
        image->SetHotSpot(m_hotSpotX, m_hotSpotY);
    }
    return loaded;
}

bool GRxDMBitmapMarkerEngine::AddMarkerFromBitmap(HBITMAP bitmap)
{
    return Add([&](GRxDMImage& image) { return image.LoadFromBitmap(bitmap, nullptr); });
}

bool GRxDMBitmapMarkerEngine::AddMarkerFromResource(unsigned short id, HINSTANCE module)
{
    const bool own = !m_overrideSet; // the bitmap's extra row and column carry its colour key and hot spot
    return Add([&](GRxDMImage& image) { return image.LoadFromResource(id, module, own, own); });
}

bool GRxDMBitmapMarkerEngine::AddMarkerFromFile(const wchar_t* path)
{
    const bool own = !m_overrideSet;
    // A null path skips the load and counts as a failure, yet the image has already taken its
    // index in Add.
    return Add([&](GRxDMImage& image) { return path && image.LoadTextureFile(path, own, own, nullptr); });
}

void GRxDMBitmapMarkerEngine::DrawMarker(GRxDrawTarget* target, ZqGePoint3d& point, int index, float scale, bool mask)
{
    if (GRxDMImage* marker = Marker(index))
        marker->Draw2D(target, point, scale, mask);
}

void GRxDMBitmapMarkerEngine::DrawMarkerImage(GRxDrawTarget* target, ZqGePoint3d& point, int index)
{
    GRxDMImage* marker = Marker(index);
    if (!marker)
        return;
    // The image is shared by all later draws of this marker, so its filter mode is saved and put
    // back. Without the restore, mode 1 would carry over into them.
    const unsigned filter = marker->GetFilterMode();
    marker->SetFilterMode(1);
    marker->Draw(target, point);
    marker->SetFilterMode(filter);
}

int GRxDMBitmapMarkerEngine::GetMarkerWidth(int index)
{
    const GRxDMImage* marker = Marker(index);
    return marker ? static_cast<int>(marker->GetWidth()) : 0;
}

int GRxDMBitmapMarkerEngine::GetMarkerHeight(int index)
{
    const GRxDMImage* marker = Marker(index);
    return marker ? static_cast<int>(marker->GetHeight()) : 0;
}

// Builds an independent image, so the copy stays valid after the engine is destroyed. Returns null
// for an index outside the list or when the blank image can't be created.
GRxImage* GRxDMBitmapMarkerEngine::CopyMarkerImage(int index)
{
    GRxDMImage* source = Marker(index);
    if (!source)
        return nullptr;
    auto* copy = new GRxDMImage(m_factory);
    const unsigned width = source->GetWidth(), height = source->GetHeight();
    if (!copy->CreateBlank(width, height)) {
        delete copy;
        return nullptr;
    }
    // Both buffers are taken as 4 bytes per pixel with no padding between rows, so a 16 by 16
    // marker copies 1024 bytes. If either buffer is missing, the blank image is still returned.
    if (source->GetPixels() && copy->GetPixels())
        std::memcpy(copy->GetPixels(), source->GetPixels(), static_cast<std::size_t>(width) * height * 4);
    if (source->HasTransparentColor()) {
        unsigned packed = 0;
        source->GetTransparentColor(packed);
        std::uint8_t rgb[4];
        // The key is read as one packed integer but set as separate bytes, so the bytes are passed
        // on in memory order.
        std::memcpy(rgb, &packed, 4);
        copy->SetTransparentColor(rgb);
    }
    return copy; // the caller owns it
}

// Stores the values without touching markers already in the list. The fourth component is fixed at
// 0 whatever alpha the colour has. Nothing resets the flag, so from here on every marker that
// loads gets this key and hot spot instead of its own.
void GRxDMBitmapMarkerEngine::SetTransparentColorAndHotSpot(const GRxColor& colour, int x, int y)
{
    m_transparentColor[0] = colour.r;
    m_transparentColor[1] = colour.g;
    m_transparentColor[2] = colour.b;
    m_transparentColor[3] = 0.0f;
    m_hotSpotX = x;
    m_hotSpotY = y;
    m_overrideSet = true;
}

void GRxDMBitmapMarkerEngine::DrawMarkerAtPoints(GRxDrawTarget* target, const std::vector<GRxPoint3f>& points,
                                                 const std::vector<unsigned>* indices, int index, float scale,
                                                 bool mask)
{
    if (GRxDMImage* marker = Marker(index))
        marker->DrawAtScreenPoint(target, points, indices, nullptr, scale, mask);
}

// ---- style -----------------------------------------------------------------------------

GRxDMMarkerStyle::~GRxDMMarkerStyle() { delete m_engine; }

// An unknown type creates no engine and leaves the choice open: type 5 followed by 0 still gives a
// bitmap engine. After 0 and then 1, the bitmap engine and its markers stay, while GetEngineType
// reports 1.
void GRxDMMarkerStyle::SetEngineType(unsigned type)
{
    m_engineType = type;
    if (m_engine)
        return;
    if (type == kBitmapEngine)
        m_engine = new GRxDMBitmapMarkerEngine(m_factory);
    else if (type == kVectorEngine)
        m_engine = new GRxDMVectorMarkerEngine(m_factory);
}

bool GRxDMMarkerStyle::AddMarkerFromBitmap(HBITMAP bitmap)
{
    return m_engine && m_engine->AddMarkerFromBitmap(bitmap);
}

bool GRxDMMarkerStyle::AddMarkerFromResource(unsigned short id, HINSTANCE module)
{
    return m_engine && m_engine->AddMarkerFromResource(id, module);
}

bool GRxDMMarkerStyle::AddMarkerFromFile(const wchar_t* path) { return m_engine && m_engine->AddMarkerFromFile(path); }

bool GRxDMMarkerStyle::DrawMarker(GRxDrawTarget* target, const ZqGePoint3d& point, int index, float scale, bool mask)
{
    if (!m_engine)
        return false;
    // The engine takes the point by non-const reference, so it gets a local copy and the caller's
    // point can't change.
    ZqGePoint3d at = point;
    m_engine->DrawMarker(target, at, index, scale, mask);
    // True means that an engine exists, not that something was drawn; an index outside the list
    // also ends here.
    return true;
}

bool GRxDMMarkerStyle::DrawMarkerImage(GRxDrawTarget* target, const ZqGePoint3d& point, int index)
{
    if (!m_engine)
        return false;
    ZqGePoint3d at = point;
    m_engine->DrawMarkerImage(target, at, index);
    return true;
}

int GRxDMMarkerStyle::GetMarkerWidth(int index) { return m_engine ? m_engine->GetMarkerWidth(index) : 0; }
int GRxDMMarkerStyle::GetMarkerHeight(int index) { return m_engine ? m_engine->GetMarkerHeight(index) : 0; }
GRxImage* GRxDMMarkerStyle::CopyMarkerImage(int index) { return m_engine ? m_engine->CopyMarkerImage(index) : nullptr; }

void GRxDMMarkerStyle::SetTransparentColorAndHotSpot(const GRxColor& colour, int x, int y)
{
    if (m_engine)
        m_engine->SetTransparentColorAndHotSpot(colour, x, y);
}

int GRxDMMarkerStyle::GetMarkerCount() { return m_engine ? m_engine->GetMarkerCount() : 0; }

bool GRxDMMarkerStyle::DrawBitmapMarker(GRxDrawTarget* target, const std::vector<GRxPoint3f>& points,
                                        const std::vector<unsigned>* indices, int index, float scale, bool mask)
{
    // Drawing at many points belongs to the bitmap engine alone, hence the cast. It yields null
    // for a vector engine and for a missing one, and then nothing is drawn although the result is
    // still true.
    if (auto* bitmap = dynamic_cast<GRxDMBitmapMarkerEngine*>(m_engine))
        bitmap->DrawMarkerAtPoints(target, points, indices, index, scale, mask);
    return true;
}

// ---- manager ---------------------------------------------------------------------------

int GRxDMMarkerManager::CreateMarkerStyle()
{
    // The new style has no engine yet. Styles are only appended, so the returned index, 0 for the
    // first, stays valid until Clear.
    m_styles.push_back(new GRxDMMarkerStyle(m_factory));
    return static_cast<int>(m_styles.size()) - 1;
}

GRxMarkerStyle* GRxDMMarkerManager::GetMarkerStyle(int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < m_styles.size() ? m_styles[static_cast<std::size_t>(index)]
                                                                          : nullptr;
}

// Pointers obtained from GetMarkerStyle dangle after this, and new styles count from 0 again. The
// list must be emptied after the deletes, because the destructor calls Clear again and would
// otherwise free the styles twice.
void GRxDMMarkerManager::Clear()
{
    for (GRxDMMarkerStyle* style : m_styles)
        delete style;
    m_styles.clear();
}

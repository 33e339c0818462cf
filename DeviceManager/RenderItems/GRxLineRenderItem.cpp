#include "RenderItems/GRxLineRenderItem.h"

using Nimbal::Objects::UString;

namespace {
const UString* N(const wchar_t* name) { return UString::Intern(name); }

// A context of the same kind holding the same values.
DMCurveLineContext* CopyContext(const DMCurveLineContext* from)
{
    if (!from)
        return nullptr;
    DMCurveLineContext* copy = dynamic_cast<const DMRefCurveLineContext*>(from)
                                   ? static_cast<DMCurveLineContext*>(new DMRefCurveLineContext)
                                   : static_cast<DMCurveLineContext*>(new DMUnRefCurveLineContext);
    copy->Clone(*from);
    return copy;
}
} // namespace

// GRxLineRenderItem

GRxLineRenderItem::GRxLineRenderItem(int width, bool drawAsLineStrip, bool referencing, GRxPatternLineTexture* texture,
                                     bool gpuPolyline)
    : m_drawAsLineStrip(drawAsLineStrip),
      m_context(referencing ? static_cast<DMCurveLineContext*>(new DMRefCurveLineContext)
                            : static_cast<DMCurveLineContext*>(new DMUnRefCurveLineContext)),
      m_lineWidth(width), m_lineTexture(texture), m_gpuPolyline(gpuPolyline)
{
    NetObjectCountImpl<GRxLineRenderItem>::IncreaseNetObjectCount();
    SetPrivateFlags(kTextureAlwaysOn, true);
    if (gpuPolyline)
        SetPrivateFlags(kSolidPolylineInstance, true);
}

GRxLineRenderItem::GRxLineRenderItem(const GRxLineRenderItem& other)
    : GRxRenderItem(other), NetObjectCountImpl<GRxLineRenderItem>(other), m_dirty(other.m_dirty),
      m_drawAsLineStrip(other.m_drawAsLineStrip), m_context(CopyContext(other.m_context)), m_lineWidth(other.m_lineWidth),
      m_drawAsFatLine(other.m_drawAsFatLine), m_lineTexture(other.m_lineTexture), m_gpuPolyline(other.m_gpuPolyline),
      m_savedEI(other.m_savedEI)
{
    NetObjectCountImpl<GRxLineRenderItem>::IncreaseNetObjectCount();
}

GRxLineRenderItem& GRxLineRenderItem::operator=(const GRxLineRenderItem& other)
{
    if (this == &other)
        return *this;
    GRxRenderItem::operator=(other);
    m_dirty = other.m_dirty;
    m_drawAsLineStrip = other.m_drawAsLineStrip;
    delete m_context;
    m_context = CopyContext(other.m_context);
    m_lineWidth = other.m_lineWidth;
    m_drawAsFatLine = other.m_drawAsFatLine;
    m_lineTexture = other.m_lineTexture;
    m_gpuPolyline = other.m_gpuPolyline;
    m_savedEI = other.m_savedEI;
    return *this;
}

GRxLineRenderItem::~GRxLineRenderItem()
{
    delete m_context;
    m_savedEI = nullptr;
    m_dirty = 0;
    NetObjectCountImpl<GRxLineRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxLineRenderItem::InterfaceID() { return N(L"GRxLineRenderItem"); }

void* GRxLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

void GRxLineRenderItem::UpdateLineStyle()
{
    const GRxLineStyle* style = m_context ? m_context->GetLineStyle() : nullptr;
    if (m_gpuPolyline && style && style->GetLineDefinition() != 0 && style->GetHybridScreenWidth() == 0.0)
        SetPrivateFlags(kViewScaleDependent, true);
}

// GRxUnRefLineRenderItem

GRxUnRefLineRenderItem::GRxUnRefLineRenderItem(int width, bool drawAsLineStrip, GRxPatternLineTexture* texture,
                                               bool gpuPolyline)
    : GRxLineRenderItem(width, drawAsLineStrip, false, texture, gpuPolyline)
{
    NetObjectCountImpl<GRxUnRefLineRenderItem>::IncreaseNetObjectCount();
}

GRxUnRefLineRenderItem::GRxUnRefLineRenderItem(const GRxUnRefLineRenderItem& other)
    : GRxLineRenderItem(other), NetObjectCountImpl<GRxUnRefLineRenderItem>(other), m_points(other.m_points),
      m_connectivity(other.m_connectivity), m_renderContext(other.m_renderContext), m_modelBox(other.m_modelBox),
      m_hiddenLineColour(other.m_hiddenLineColour), m_normalEI(other.m_normalEI), m_hiddenLineEI(other.m_hiddenLineEI)
{
    NetObjectCountImpl<GRxUnRefLineRenderItem>::IncreaseNetObjectCount();
}

GRxUnRefLineRenderItem& GRxUnRefLineRenderItem::operator=(const GRxUnRefLineRenderItem& other)
{
    if (this == &other)
        return *this;
    GRxLineRenderItem::operator=(other);
    m_points = other.m_points;
    m_connectivity = other.m_connectivity;
    m_renderContext = other.m_renderContext;
    m_modelBox = other.m_modelBox;
    m_hiddenLineColour = other.m_hiddenLineColour;
    m_normalEI = other.m_normalEI;
    m_hiddenLineEI = other.m_hiddenLineEI;
    return *this;
}

GRxUnRefLineRenderItem::~GRxUnRefLineRenderItem() { NetObjectCountImpl<GRxUnRefLineRenderItem>::DecreaseNetObjectCount(); }

const UString* GRxUnRefLineRenderItem::InterfaceID() { return N(L"GRxUnRefLineRenderItem"); }

void* GRxUnRefLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxLineRenderItem::GetInterface(id);
}

GRxUnRefLineRenderItem* GRxUnRefLineRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxUnRefLineRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

// GRxUnRefSolidLineRenderItem

GRxUnRefSolidLineRenderItem::GRxUnRefSolidLineRenderItem(int width, bool drawAsLineStrip,
                                                         GRxPatternLineTexture* texture, bool gpuPolyline)
    : GRxUnRefLineRenderItem(width, drawAsLineStrip, texture, gpuPolyline)
{
    NetObjectCountImpl<GRxUnRefSolidLineRenderItem>::IncreaseNetObjectCount();
}

GRxUnRefSolidLineRenderItem::GRxUnRefSolidLineRenderItem(const GRxUnRefSolidLineRenderItem& other)
    : GRxUnRefLineRenderItem(other), NetObjectCountImpl<GRxUnRefSolidLineRenderItem>(other)
{
    NetObjectCountImpl<GRxUnRefSolidLineRenderItem>::IncreaseNetObjectCount();
}

GRxUnRefSolidLineRenderItem::~GRxUnRefSolidLineRenderItem()
{
    NetObjectCountImpl<GRxUnRefSolidLineRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxUnRefSolidLineRenderItem::InterfaceID() { return N(L"GRxUnRefSolidLineRenderItem"); }

void* GRxUnRefSolidLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxUnRefLineRenderItem::GetInterface(id);
}

GRxUnRefSolidLineRenderItem* GRxUnRefSolidLineRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxUnRefSolidLineRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

// GRxUnRefDashLineRenderItem

GRxUnRefDashLineRenderItem::GRxUnRefDashLineRenderItem(int width, bool drawAsLineStrip,
                                                       GRxPatternLineTexture* texture, bool gpuPolyline)
    : GRxUnRefLineRenderItem(width, drawAsLineStrip, texture, gpuPolyline)
{
    NetObjectCountImpl<GRxUnRefDashLineRenderItem>::IncreaseNetObjectCount();
    SetPrivateFlags(kViewScaleDependent, true);
}

GRxUnRefDashLineRenderItem::GRxUnRefDashLineRenderItem(const GRxUnRefDashLineRenderItem& other)
    : GRxUnRefLineRenderItem(other), NetObjectCountImpl<GRxUnRefDashLineRenderItem>(other),
      m_drawDashAsSolidLine(other.m_drawDashAsSolidLine)
{
    NetObjectCountImpl<GRxUnRefDashLineRenderItem>::IncreaseNetObjectCount();
}

GRxUnRefDashLineRenderItem::~GRxUnRefDashLineRenderItem()
{
    NetObjectCountImpl<GRxUnRefDashLineRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxUnRefDashLineRenderItem::InterfaceID() { return N(L"GRxUnRefDashLineRenderItem"); }

void* GRxUnRefDashLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxUnRefLineRenderItem::GetInterface(id);
}

GRxUnRefDashLineRenderItem* GRxUnRefDashLineRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxUnRefDashLineRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

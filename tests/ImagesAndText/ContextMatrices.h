#pragma once
// Matrices and points the 2D-context and retained-wrapper tests place content with.
#include "ImagesAndText/DM2DRetainedContext.h"

#include "host/ZqGe.h"
#include "nimbal/Objects.h"

#include <vector>

namespace ContextMatrices {

inline ZqGePoint3d Apply(const ZqGeMatrix3d& m, const ZqGePoint3d& p)
{
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
            m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
            m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)};
}

inline ZqGeMatrix3d Scaling(double s)
{
    ZqGeMatrix3d m;
    m(0, 0) = m(1, 1) = m(2, 2) = s;
    return m;
}

// Eye space turned by a quarter about z: world x is the eye's down, world y its right.
inline ZqGeMatrix3d QuarterTurnView()
{
    ZqGeMatrix3d m;
    m(0, 0) = 0, m(0, 1) = 1;
    m(1, 0) = -1, m(1, 1) = 0;
    return m;
}

// Billboard contexts chained innermost last, whose outermost links back into the chain: a loop
// of `length` contexts entered at `entry` (0: the innermost). The chain is unlinked when the
// record goes, since the loop would hold itself alive.
struct LoopingChain {
    const char* name;
    int length, entry;
};
class LoopedChain {
public:
    LoopedChain(GRxDMDrawTarget* target, const LoopingChain& loop)
    {
        for (int i = 0; i < loop.length; ++i) {
            m_chain.emplace_back(new GRxDMBillboardContext(target, {double(i), 0.0, 0.0}, false));
            if (i > 0)
                m_chain[static_cast<std::size_t>(i)]->SetPreviousContext(m_chain[static_cast<std::size_t>(i - 1)].get());
        }
        m_chain.front()->SetPreviousContext(m_chain[static_cast<std::size_t>(loop.length - 1 - loop.entry)].get());
    }
    ~LoopedChain() { m_chain.front()->SetPreviousContext(nullptr); }
    LoopedChain(const LoopedChain&) = delete;
    LoopedChain& operator=(const LoopedChain&) = delete;
    GRxDM2DRetainedContext* Innermost() const { return m_chain.back().get(); }

private:
    std::vector<Nimbal::Objects::AutoPtr<GRxDM2DRetainedContext>> m_chain;
};
inline const LoopingChain kLoopingChains[] = {
    {"a context its own previous", 1, 0}, {"two contexts", 2, 0}, {"a tail into a loop of three", 5, 2}};

} // namespace ContextMatrices

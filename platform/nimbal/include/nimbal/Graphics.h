#pragma once
// Stand-in for the Nimbal graphics library: the toolkit and the traversal-state pool.
namespace Nimbal::Graphics {

class GFXToolkit {
public:
    static bool Initialize();
    static bool Reset();
    static void Shutdown();
    static bool IsInitialized();
};

class TraversalState {
public:
    static void UseConcurrentTraversalStatePool(bool use, int size);
    static bool ConcurrentTraversalStatePool();
    static int TraversalStatePoolSize();
};

// The compiler of shader fragments: whether fragments it builds clip against planes.
class FragmentCompiler {
public:
    static void IncludePlaneClipping(bool on);
    static bool IncludePlaneClipping();
};

} // namespace Nimbal::Graphics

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

} // namespace Nimbal::Graphics

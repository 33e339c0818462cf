// A scene-dump library for the tests: registers an implementor and one spy maker, and
// writes on the call log what the hub does with them. Built in three variants: one that
// unregisters everything, one that leaves its registrations behind, one without entry points.
#include "Factory/DMdump.h"

#include "trace/Trace.h"

namespace {
constexpr NimbalDumper::_SpyID kSpyID = 42;

class PluginImpl : public NimbalDumperImpl {
public:
    void OnReplaced(NimbalDumperImpl* replacement) override
    {
        Trace::Appendf("dumpplugin.OnReplaced %s", replacement ? "other" : "null");
    }
};

class PluginSpyMaker : public GRxSpyMaker {
public:
    ~PluginSpyMaker() override { Trace::Append("dumpplugin.~SpyMaker"); }
    GRxSpy* CreateSpy(NimbalDumper::_DumpDataID, IData4Dump*) override { return new GRxSpy; }
};

[[maybe_unused]] PluginImpl gImpl;
} // namespace

#ifndef DUMP_PLUGIN_NO_EXPORTS
extern "C" void RegisterDumpDLL(NimbalDumper* dumper)
{
    Trace::Append("dumpplugin.RegisterDumpDLL");
    dumper->RegisterImpl(&gImpl);
    dumper->RegisterSpyMaker(kSpyID, new PluginSpyMaker);
}

extern "C" void UnregisterDumpDLL([[maybe_unused]] NimbalDumper* dumper)
{
    Trace::Append("dumpplugin.UnregisterDumpDLL");
#ifndef DUMP_PLUGIN_KEEPS_REGISTRATIONS
    dumper->RegisterSpyMaker(kSpyID, nullptr);
    dumper->RegisterImpl(nullptr);
#endif
}
#endif

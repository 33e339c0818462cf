/*
 * Holds the one process-wide context that the serializers ask for the texture's file name and the
 * saved revision.
 */
#include "Serialization/GRxSerializationContext.h"

namespace {
GRxSerializationContext* g_pSerializationContext = nullptr;
}

// Null deletes the current context and closes every gate.
void GRxSerializationUtil::SetSerializationContext(GRxSerializationContext* context)
{
    if (g_pSerializationContext != context)
        delete g_pSerializationContext;
    g_pSerializationContext = context;
}

GRxSerializationContext* GRxSerializationUtil::GetSerializationContext() { return g_pSerializationContext; }

bool GRxSerializationUtil::IsGateOpen(int gate)
{
    return g_pSerializationContext && g_pSerializationContext->SavedSchemaRev() >= gate;
}

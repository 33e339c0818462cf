#pragma once
// The host's identifiers of the mesh an item draws: a record of four 32-bit fields, the first
// the entity's id. The host hands a list of them with the item-ids logical context.
#include <cstdint>

struct GRxDisplayListMeshIds {
    std::int32_t first = 0, second = 0, third = 0, fourth = 0;
    bool operator==(const GRxDisplayListMeshIds&) const = default;
};

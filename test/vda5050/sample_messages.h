#pragma once

#include "tavrel/vda5050/records.h"

// Messages with every field the standard has set to a value of its own, for round trips and the schema
// check; each is valid for 2.1.0, and for 2.0.0 once its 2.1.0-only fields are left out.
namespace tavrel::vda5050::samples {

Order fullOrder();
// Only what the schema requires: one node, no edges, no optional parts.
Order minimalOrder();
InstantActions instantActions();
// Mid-order: one node and one edge behind, a base and a horizon ahead, errors, every action status.
State midOrderState();
// A vehicle that just started: no order, no position, no loads known.
State emptyState();
Connection connection(const std::string& connectionState);
Factsheet fullFactsheet();
Visualization visualization();

// The record as it comes back from speaking `version`: the 2.1.0-only fields gone when that is 2.0.0.
Order asSpoken(Order order, ProtocolVersion version);
InstantActions asSpoken(InstantActions message, ProtocolVersion version);
State asSpoken(State state, ProtocolVersion version);
Connection asSpoken(Connection connection, ProtocolVersion version);
Factsheet asSpoken(Factsheet factsheet, ProtocolVersion version);
Visualization asSpoken(Visualization visualization, ProtocolVersion version);

}  // namespace tavrel::vda5050::samples

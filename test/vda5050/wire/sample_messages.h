#pragma once

#include "tavrel/vda5050/records.h"

// Messages with every field the standard has set to a value of its own, for round trips and the schema
// check; each is valid for 2.1.0, and for 2.0.0 once its 2.1.0-only fields are left out. The 3.0.0 ones
// (renamed enumerations, new fields) are in samples::v3.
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

// The same messages in 3.0.0, plus its new ones; each valid for 3.0.0 and coming back from it unchanged.
namespace v3 {

Order fullOrder();
Order minimalOrder();
InstantActions instantActions();
State midOrderState();
State emptyState();
Connection connection(const std::string& connectionState);
Factsheet fullFactsheet();
Visualization visualization();
Responses responses();
// A zone of every type, each with the fields its type needs.
ZoneSetMessage zoneSet();

}  // namespace v3

}  // namespace tavrel::vda5050::samples

/*
 * Declares overloads that turn one message between JSON and its record, with the first argument,
 * V2 or V3, choosing the mapping at compile time. A read takes an already parsed root element,
 * fills the caller's record and reports by its bool; a write takes a const record and returns the
 * text. Orders, instant actions, states, connections, factsheets and visualizations exist under
 * both tags, zone sets and responses under V3 alone.
 */
#pragma once

#include <string>

#include "field_spec.h"
#include "json_reader.h"
#include "tavrel/vda5050/records.h"

// The JSON mappings of the messages, one per major version of the standard: mapping_v2.cpp (2.0.0 and
// 2.1.0) and mapping_v3_*.cpp (3.0.0). Each describes every record once; codec.cpp picks the mapping by
// the version a message states or the version to speak.
namespace tavrel::vda5050::wire {

bool read(V2, Reader& reader, dom::element root, Order& order);
bool read(V2, Reader& reader, dom::element root, InstantActions& message);
bool read(V2, Reader& reader, dom::element root, State& state);
bool read(V2, Reader& reader, dom::element root, Connection& connection);
bool read(V2, Reader& reader, dom::element root, Factsheet& factsheet);
bool read(V2, Reader& reader, dom::element root, Visualization& visualization);

// The version is passed along because this one mapping writes both 2.0.0 and 2.1.0.
std::string write(V2, const Order& order, ProtocolVersion version);
std::string write(V2, const InstantActions& message, ProtocolVersion version);
std::string write(V2, const State& state, ProtocolVersion version);
std::string write(V2, const Connection& connection, ProtocolVersion version);
std::string write(V2, const Factsheet& factsheet, ProtocolVersion version);
std::string write(V2, const Visualization& visualization, ProtocolVersion version);

// On false, the record may be partly filled, so use it only after true.
bool read(V3, Reader& reader, dom::element root, Order& order);
bool read(V3, Reader& reader, dom::element root, InstantActions& message);
bool read(V3, Reader& reader, dom::element root, ZoneSetMessage& message);
bool read(V3, Reader& reader, dom::element root, Responses& message);
bool read(V3, Reader& reader, dom::element root, Connection& connection);
bool read(V3, Reader& reader, dom::element root, State& state);
bool read(V3, Reader& reader, dom::element root, Visualization& visualization);
bool read(V3, Reader& reader, dom::element root, Factsheet& factsheet);

// No version parameter: the V3 writers fix 3.0.0 themselves.
std::string write(V3, const Order& order);
std::string write(V3, const InstantActions& message);
std::string write(V3, const ZoneSetMessage& message);
std::string write(V3, const Responses& message);
std::string write(V3, const Connection& connection);
std::string write(V3, const State& state);
std::string write(V3, const Visualization& visualization);
std::string write(V3, const Factsheet& factsheet);

}  // namespace tavrel::vda5050::wire

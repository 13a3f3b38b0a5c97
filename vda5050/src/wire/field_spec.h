#pragma once

#include <initializer_list>
#include <limits>
#include <string_view>

#include "tavrel/vda5050/records.h"

// The words in which the codec's mappings (mapping_v2.cpp, mapping_v3_*.cpp) describe a record's fields:
// whether a field is required, which limits and values it takes. The field reader and the field writer
// walk the same description, one decoding and one encoding.
namespace tavrel::vda5050::wire {

// The tags of the mappings (mapping_v2.cpp for 2.0.0 and 2.1.0, mapping_v3*.cpp for 3.0.0), by which the
// field reader and writer find a record's description.
struct V2 {};
struct V3 {};

enum class Need { kRequired, kOptional };
constexpr Need kRequired = Need::kRequired;
constexpr Need kOptional = Need::kOptional;

// Which of the factsheet's string limits a string field is held to.
enum class StringKind { kText, kId, kSerial, kTopicElement, kLoadId };

// A field's name on the wire, and another name it is also read under when the first is absent.
struct Key {
  Key(const char* name) : name(name) {}       // NOLINT: a plain name is the common case
  Key(std::string_view name) : name(name) {}  // NOLINT
  Key(std::string_view name, std::string_view alsoRead) : name(name), alsoRead(alsoRead) {}
  std::string_view name;
  std::string_view alsoRead;
};

struct Range {
  double min;
  double max;
  const char* text;  // as the error names it
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr Range kAnyNumber{-kInfinity, kInfinity, ""};
constexpr Range kNonNegative{0.0, kInfinity, "expected a number ≥ 0"};
constexpr Range kFraction{0.0, 1.0, "expected a number from 0 to 1"};
constexpr Range kPercent{0.0, 100.0, "expected a number from 0 to 100"};

constexpr std::int64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();

// The values an enumerated string field takes, in the standard's order (the error lists them so).
using Enumeration = std::initializer_list<std::string_view>;

// `T` as a description sees it: itself when decoding into it, const when encoding from it.
template <class Visitor, class T>
using Ref = typename Visitor::template Ref<T>;

}  // namespace tavrel::vda5050::wire

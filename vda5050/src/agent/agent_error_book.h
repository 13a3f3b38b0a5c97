#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tavrel/vda5050/records.h"

// The errors the vehicle agent reports of what it judged (refused messages and instant actions, failed
// legs), each kept from the message or event that raised it to its clearing event, and carried by one
// state at least however soon that event follows. A plain object on the agent's thread; VehicleAgent::Impl
// is its one user.
//
// 3.0.0 gives each error type its own clearing event (its error table's "report duration"): every
// instance stays until that event, beside later ones of its type. 2.x names none: an accepted order
// clears them all, and a later error of a type takes the place of those of its type a state has carried.
// Either way at most kKeptPerType errors of one type are kept, the newest, so that a flood of refused
// messages leaves a bounded state.
namespace tavrel::vda5050 {

class ErrorBook {
 public:
  enum class Clearing {
    ORDER_ACCEPTED,           // an order or an order update was accepted
    INSTANT_ACTION_ACCEPTED,  // an instant action was taken as one the vehicle performs
    INSTANT_ACTIONS_CLEARED,  // clearInstantActions ran
    MODE_TAKES_ORDERS,        // the operating mode takes orders again
  };
  static constexpr std::size_t kKeptPerType = 8;

  explicit ErrorBook(ProtocolVersion version) : version_(version) {}

  void add(Error error);
  // The errors `event` clears leave: at once when a state has carried them, else after the next one, so
  // that the fleet controller learns of every refusal. The instant action states clearInstantActions
  // removes take their error with them, seen or not.
  void clear(Clearing event);
  // Every error of `type` leaves at once: a newer one says it all.
  void forget(const std::string& type);
  // Whether an error of `type` names `reference` among its references.
  bool holds(const std::string& type, const ErrorReference& reference) const;
  // The errors for the next state, oldest first; from now on a state has carried them.
  std::vector<Error> carry();

  // The event that clears an error of `type` at 3.0.0; ORDER_ACCEPTED for a type the table does not name
  // (as for most of the standard's).
  static Clearing clearingOf(const std::string& type);

 private:
  struct Kept {
    Error error;
    bool carried = false;  // a state has carried it
    bool cleared = false;  // its clearing event came before a state carried it
  };

  bool clears(Clearing event, const Error& error) const;

  const ProtocolVersion version_;
  std::vector<Kept> kept_;
};

}  // namespace tavrel::vda5050

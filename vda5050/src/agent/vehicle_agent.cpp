/*
 * Runs the vehicle's side of the protocol on one thread that owns the agent's state. Messages from
 * the fleet controller, the driver's reports and the mission manager's transitions arrive on other
 * threads and are posted to the inbox as closures; spin() runs them one at a time, and they mark
 * what they alter with changed_. Between inputs publishDue() decides whether a state or a
 * visualization is due, and nextDeadline() how long the thread may sleep. Position, velocity,
 * battery and paths bypass the closures: the inbox stores their latest values, which are read when
 * a message is built. The public VehicleAgent only forwards to Impl.
 */
#include "tavrel/vda5050/vehicle_agent.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "agent/agent_factsheet.h"
#include "agent/vehicle_agent_impl.h"
#include "robot/log.h"
#include "robot/time.h"
#include "tavrel/event_processor.h"

namespace tavrel::vda5050 {
namespace {

// Changes this close after the first unpublished one share its state.
constexpr auto kCoalesceWindow = std::chrono::milliseconds(5);

// The LogFloodGuard kind of the failed actions' lines; an errorType never has a space.
constexpr const char* kFailedActions = "failed actions";

}  // namespace

// The parameter is empty once settings_ has taken it, so zones_ and the body read settings_. This
// relies on settings_ being declared before the members built from it.
VehicleAgent::Impl::Impl(AgentSettings settings, tavrel::EventProcessor& processor,
                         tavrel::MissionManager& manager, VehicleDriver& driver, AgentPublisher& publisher)
    : settings_(std::move(settings)),
      processor_(processor),
      manager_(manager),
      driver_(driver),
      publisher_(publisher),
      zones_(ZoneKeeperSettings{settings_.zone_download_directory}) {
  // The mode is reduced to one that the spoken version knows before it is named in the state.
  mode_ = modeIn(settings_.operating_mode, settings_.version);
  state_.operatingMode = operatingModeName(mode_, settings_.version);
  state_.paused = false;
  state_.newBaseRequest = false;
  state_.safetyState.eStop = "NONE";
  state_.loads = std::vector<Load>{};
  maps_ = settings_.maps;
}

// What the driver says of itself is read before the thread exists, as the thread reads the
// factsheet without a lock. The inbox opens before anyone can post to it, and the thread runs
// before the driver starts reporting. A call while the thread is there returns true and changes
// nothing.
bool VehicleAgent::Impl::start() {
  if (thread_.joinable()) return true;
  const std::optional<Outline> outline = driver_.outline();
  // Only two stated outlines can contradict each other, and they are compared exactly: 1.2 m in
  // the settings against 1.25 m from the driver refuses the start.
  if (outline && settings_.outline &&
      (outline->length != settings_.outline->length || outline->width != settings_.outline->width)) {
    robot::log_error(
        "VehicleAgent: vda5050/factsheet/length and width (%g × %g m) are not the driver's outline "
        "(%g × %g m) — leave them out: the driver states them",
        settings_.outline->length, settings_.outline->width, outline->length, outline->width);
    return false;
  }
  capabilities_ = driver_.capabilities();
  optional_parameters_ = supportedOptionalParameters(driver_.optionalParameters());
  factsheet_ = describeVehicle(settings_, offeredInstantActions(settings_.version), capabilities_,
                               optional_parameters_, driver_.loadPositions(), outline);
  factsheet_.typeSpecification.supportedZones = driver_.supportedZones();
  inbox_->open();
  // The listener holds its own reference to the inbox, so a transition reported while the agent
  // stops still finds one to post to. `this` is used only in the posted closure, which runs on the
  // agent's thread.
  manager_.setTransitionListener([inbox = inbox_, this](const tavrel::MissionManager::Transition& t) {
    inbox->post(AgentInbox::EVENTS, [this, t] { onTransition(t); });
  });
  try {
    // std::thread throws when the system gives it no thread; the listener and the inbox are then
    // put back as they were, and the driver has not been started yet.
    thread_ = std::thread(&Impl::spin, this);
  } catch (const std::exception& error) {
    manager_.setTransitionListener(nullptr);
    inbox_->close();
    robot::log_error("VehicleAgent: could not start its thread — %s", error.what());
    return false;
  }
  if (!driver_.start(*this)) {
    robot::log_error("VehicleAgent: the driver did not start");
    // The thread already runs here, so the full stop() is needed to end and join it.
    stop();
    return false;
  }
  return true;
}

// The sources fall silent first, then closing the inbox makes spin() return, and only then is the
// thread joined. The destructor calls this again, even after a start that failed or never came, so
// the driver's stop() has to bear both. It must not be called on the agent's own thread, which
// cannot join itself.
void VehicleAgent::Impl::stop() {
  driver_.stop();
  manager_.setTransitionListener(nullptr);
  inbox_->close();
  if (thread_.joinable()) thread_.join();
}

// A message beyond the inbox's limit is counted there and reported by the agent's thread.
void VehicleAgent::Impl::orderReceived(Order order) {
  // handleOrder takes the pointer itself, so an order can be kept while its outcome is awaited
  // without being copied again.
  auto shared = std::make_shared<Order>(std::move(order));
  inbox_->post(AgentInbox::MESSAGES, [this, shared] { handleOrder(shared); });
}

void VehicleAgent::Impl::instantActionsReceived(InstantActions actions) {
  auto shared = std::make_shared<InstantActions>(std::move(actions));
  inbox_->post(AgentInbox::MESSAGES, [this, shared] { handleInstantActions(*shared); });
}

void VehicleAgent::Impl::messageRefused(const DecodeError& error, const std::string& topic) {
  inbox_->post(AgentInbox::MESSAGES, [this, error, topic] { handleRefusedMessage(error, topic); });
}

void VehicleAgent::Impl::zoneSetReceived(ZoneSetMessage message) {
  auto shared = std::make_shared<ZoneSetMessage>(std::move(message));
  inbox_->post(AgentInbox::MESSAGES, [this, shared] { handleZoneSet(*shared); });
}

void VehicleAgent::Impl::responsesReceived(Responses message) {
  auto shared = std::make_shared<Responses>(std::move(message));
  inbox_->post(AgentInbox::MESSAGES, [this, shared] { handleResponses(*shared); });
}

// Posted rather than done here, because the flags and the header counters belong to the agent's
// thread. The state goes out at once, without regard to min_state_interval.
void VehicleAgent::Impl::connectionRestored() {
  inbox_->post(AgentInbox::FREE, [this] {
    // The link says ONLINE on every connection; a hibernating vehicle corrects it, and sends no state.
    if (hibernating_) {
      publisher_.publishConnection("HIBERNATING");
      return;
    }
    if (shut_down_) return;
    publishState();
    publishFactsheet();
  });
}

std::uint64_t VehicleAgent::Impl::wakeUps() const { return inbox_->wakeUps(); }

// Like the other reports, this returns to the driver without waiting for the agent; the arguments
// are captured by value because the references end with the call.
void VehicleAgent::Impl::nodeReached(std::uint64_t mission_id, const std::string& node_id,
                                     std::uint32_t sequence_id) {
  inbox_->post(AgentInbox::EVENTS,
               [this, mission_id, node_id, sequence_id] { onNodeReached(mission_id, node_id, sequence_id); });
}

void VehicleAgent::Impl::actionChanged(const ActionState& state) {
  inbox_->post(AgentInbox::EVENTS, [this, state] { onActionChanged(state); });
}

void VehicleAgent::Impl::legEnded(std::uint64_t mission_id, LegOutcome outcome, const std::string& reason) {
  inbox_->post(AgentInbox::EVENTS,
               [this, mission_id, outcome, reason] { onLegEnded(mission_id, outcome, reason); });
}

// The value itself is stored in the inbox; an entry is queued only when storePosition asks for
// one, so frequent positions need not each wake the thread.
void VehicleAgent::Impl::positionChanged(const AgvPosition& position) {
  if (inbox_->storePosition(position)) inbox_->post(AgentInbox::FREE, [this] { onPositionNews(); });
}

// A new velocity brings no state of its own: it goes out with the next state or visualization, as
// a battery report does.
void VehicleAgent::Impl::velocityChanged(const Velocity& velocity) { inbox_->storeVelocity(velocity); }

void VehicleAgent::Impl::drivingChanged(bool driving) {
  inbox_->post(AgentInbox::FREE, [this, driving] {
    // Compared on the agent's thread, since state_ may be read only there. A repeated report ends
    // here, so it causes neither a state nor another look at the cancellation.
    if (state_.driving == driving) return;
    state_.driving = driving;
    changed_ = true;
    checkCancelDone();
  });
}

// In order with the leg reports: a mode that clears the order acts on the legs reported before it.
void VehicleAgent::Impl::operatingModeChanged(OperatingMode mode) {
  inbox_->post(AgentInbox::EVENTS, [this, mode] { onOperatingModeChanged(mode); });
}

void VehicleAgent::Impl::batteryChanged(const BatteryState& battery) { inbox_->storeBattery(battery); }

void VehicleAgent::Impl::loadsChanged(const std::vector<Load>& loads) {
  inbox_->post(AgentInbox::FREE, [this, loads] {
    state_.loads = loads;
    changed_ = true;
  });
}

void VehicleAgent::Impl::safetyChanged(const SafetyState& safety) {
  inbox_->post(AgentInbox::FREE, [this, safety] { onSafetyChanged(safety); });
}

void VehicleAgent::Impl::pathsChanged(const std::optional<PlannedPath>& planned,
                                      const std::optional<IntermediatePath>& intermediate) {
  // Paths only end the wait of the state that accepted an order; changed_ stays as it is, so they
  // cause no state by themselves.
  if (inbox_->storePaths(planned, intermediate))
    inbox_->post(AgentInbox::FREE, [this] { paths_due_ = false; });
}

void VehicleAgent::Impl::errorsChanged(const std::vector<Error>& errors) {
  inbox_->post(AgentInbox::FREE, [this, errors] {
    driver_errors_ = errors;
    // The types are put into the spoken version's terms once, on arrival, so that publishState can
    // append the list as it stands. Each report replaces the whole list; an empty one clears it.
    for (auto& error : driver_errors_) error.errorType = wireErrorType(error.errorType, settings_.version);
    changed_ = true;
  });
}

// Works through what is queued and publishes one state for the changes it made, no sooner than
// min_state_interval after the last one (VDA 5050 §6.10: one state instead of several), and at least
// every state_interval.
void VehicleAgent::Impl::spin() {
  // The first state goes out before any input is run and sets the times that the later deadlines
  // are counted from.
  publishState();
  if (settings_.visualization_interval > 0.0) next_visualization_ = Clock::now();
  AgentInbox::Entry entry;
  for (;;) {
    logLeftOut(robot::Time::now());
    // Asked before every wait, so a steady stream of inputs cannot hold back a state that is due.
    publishDue(Clock::now());
    switch (inbox_->take(entry, nextDeadline())) {
      case AgentInbox::CLOSED:
        return;
      case AgentInbox::TIMEOUT:
        break;
      case AgentInbox::ENTRY:
        run(entry);
        break;
    }
  }
}

// This has to match what publishDue would send. If it returned a time already past for something
// that publishDue holds back, the thread would loop without sleeping: while paths are awaited,
// next_state_ may be 100 ms gone and still nothing may go out, so paths_deadline_ stands in its
// place.
Clock::time_point VehicleAgent::Impl::nextDeadline() const {
  // Nothing is to be published then; the hour only bounds the wait.
  if (silent()) return Clock::now() + std::chrono::hours(1);
  Clock::time_point deadline = paths_due_ ? paths_deadline_ : next_state_;
  if (changed_ && !paths_due_) deadline = std::min(deadline, changeDue());
  if (settings_.visualization_interval > 0.0) deadline = std::min(deadline, next_visualization_);
  return deadline;
}

// The later of two limits. With min_state_interval 0.5 s and a state sent at 10.000 s, a change at
// 10.100 s goes out at 10.500 s, while one at 10.700 s goes out at 10.705 s, after the coalescing
// window alone.
Clock::time_point VehicleAgent::Impl::changeDue() const {
  return std::max(first_change_ + kCoalesceWindow, last_state_ + seconds(settings_.min_state_interval));
}

void VehicleAgent::Impl::publishDue(Clock::time_point now) {
  if (silent()) return;
  // The paths did not come in time, so the accepting state goes out without new ones.
  if (paths_due_ && now >= paths_deadline_) paths_due_ = false;
  if (!paths_due_ && (now >= next_state_ || (changed_ && now >= changeDue()))) publishState();
  if (settings_.visualization_interval > 0.0 && now >= next_visualization_) publishVisualization();
}

// Settings are in seconds as floating point: 0.25 becomes 250 ms in the clock's ticks, and any
// fraction of a tick is cut off.
Clock::duration VehicleAgent::Impl::seconds(double value) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// The agent's own code; whatever escapes an input is logged and ends that input only.
void VehicleAgent::Impl::run(AgentInbox::Entry& entry) {
  const bool was_changed = changed_;
  try {
    entry();
  } catch (const std::exception& error) {
    robot::log_error("VehicleAgent: an input failed — %s", error.what());
  } catch (...) {
    robot::log_error("VehicleAgent: an input failed with an exception of unknown type");
  }
  // Both calls stand outside the try block, so an input that threw still gets its failures logged
  // and leaves no notes behind for the next one. They come before the test of changed_, which
  // reportRefusedMessages may set.
  reportRefusedMessages();
  logFailedActions();
  // Only the first unpublished change sets the time. Were each one to move it, a run of changes
  // less than 5 ms apart would keep putting the state off.
  if (changed_ && !was_changed) first_change_ = Clock::now();
}

// Asked after every input: a queue that was full still has entries to run, so the report does not
// have to wait for a new message.
void VehicleAgent::Impl::reportRefusedMessages() {
  const std::uint64_t refused = inbox_->takeRefusedCount();
  if (refused == 0) return;
  const std::string text = std::to_string(refused) +
                           " messages were refused unread: the vehicle's queue of " +
                           std::to_string(AgentInbox::kMessageLimit) + " messages was full";
  report({fault(Fault::MESSAGES_DROPPED, text, {})});
  changed_ = true;
}

// The vehicle's maps default to the one it first reports a position on.
void VehicleAgent::Impl::onPositionNews() {
  const auto latest = inbox_->latest();
  // Configured maps take precedence, and a position without a mapId is passed over. Once an entry
  // is there, a position on another map adds none.
  if (maps_.empty() && latest.position && !latest.position->mapId.empty())
    maps_.push_back({latest.position->mapId, "1", "", "ENABLED"});
  changed_ = true;
}

void VehicleAgent::Impl::reject(std::vector<Error> errors) {
  report(std::move(errors));
  changed_ = true;
}

// Each error stays until its clearing event (agent_error_book.h), so that every message of a burst that
// shares one state shows why it was refused; a flood still leaves a bounded list.
void VehicleAgent::Impl::report(std::vector<Error> errors) {
  // The log line and the actionIds are taken first, because add() at the end moves the error away.
  // The ids keep logFailedActions from telling the same failure a second time.
  for (auto& error : errors) {
    warn(error.errorType, errorLogLine(error));
    for (const auto& reference : error.errorReferences) {
      if (reference.referenceKey == "actionId") actions_in_errors_.insert(reference.referenceValue);
    }
    errors_.add(std::move(error));
  }
}

// A flood of refused messages must not flood the log: the guard lets a burst's first lines through and
// tells how many it left out of it once the burst's window has passed.
void VehicleAgent::Impl::warn(const std::string& kind, const std::string& line) {
  const robot::Time now = robot::Time::now();
  // Counts whose window has passed are written first, so they stand in the log ahead of the line
  // that may follow.
  logLeftOut(now);
  if (log_flood_.admit(kind, now)) robot::log_warning("VehicleAgent: %s", line.c_str());
}

void VehicleAgent::Impl::logLeftOut(robot::Time now) {
  for (const auto& [kind, count] : log_flood_.takeLeftOut(now)) {
    if (kind == kFailedActions) {
      robot::log_warning("VehicleAgent: %zu more failed actions not logged", count);
    } else {
      robot::log_warning("VehicleAgent: %zu more refusals of the same kind not logged (%s)", count,
                         kind.c_str());
    }
  }
}

// The line is composed now, not in logFailedActions, as the same input may go on to clear the
// order whose orderId it quotes. The place is given only while order_actions_ still lists the
// action; otherwise it is empty.
void VehicleAgent::Impl::noteFailedAction(const ActionState& action) {
  const auto place = order_action_places_.find(action.actionId);
  const bool order_action = place != order_action_places_.end() && order_actions_.count(action.actionId) != 0;
  failed_action_lines_.push_back(
      {action.actionId, failedActionLogLine(action, order_action ? place->second : "", state_.orderId)});
}

void VehicleAgent::Impl::logFailedActions() {
  for (const auto& failed : failed_action_lines_) {
    if (actions_in_errors_.count(failed.action_id) == 0) warn(kFailedActions, failed.line);
  }
  failed_action_lines_.clear();
  actions_in_errors_.clear();
}

Error VehicleAgent::Impl::fault(Fault fault, std::string description,
                                std::vector<ErrorReference> references) const {
  return faultError(fault, settings_.version, std::move(description), std::move(references));
}

// shutting_down_ counts although silent() is false then: the state with the shutdown's result
// still has to go out, but no further message is taken up before it.
bool VehicleAgent::Impl::unanswered(const std::string& what) const {
  if (!silent() && !shutting_down_) return false;
  robot::log_info("VehicleAgent: %s — %s is not answered", hibernating_ ? "hibernating" : "shut down",
                  logSafe(what, kLogDescriptionLimit).c_str());
  return true;
}

void VehicleAgent::Impl::handleRefusedMessage(const DecodeError& error, const std::string& topic) {
  if (unanswered("a refused " + topic + " message")) return;
  std::vector<ErrorReference> references{{"topic", topic}};
  // Only the header fields that could be read from the refused message are named.
  if (error.header.headerId) references.push_back({"headerId", std::to_string(*error.header.headerId)});
  if (error.header.orderId) references.push_back({"orderId", *error.header.orderId});
  if (error.header.orderUpdateId) {
    references.push_back({"orderUpdateId", std::to_string(*error.header.orderUpdateId)});
  }
  // An order the vehicle has no room for (VDA 5050 3.0.0 Table 9, INSUFFICIENT_MEMORY).
  const bool no_room = error.no_room && topic == "order";
  report({fault(no_room ? Fault::ORDER_TOO_LARGE : Fault::MALFORMED_MESSAGE, error.text(),
                std::move(references))});
  changed_ = true;
}

// The counter is not raised here. Each caller raises its own once the publisher has taken the
// message, so a message that was not sent uses up no headerId. The timestamp is wall-clock time,
// while the deadlines run on the steady clock.
template <class Message>
void VehicleAgent::Impl::fillHeader(Message& message, std::uint32_t counter) const {
  message.headerId = counter;
  message.timestamp = formatTimestamp(std::chrono::system_clock::now());
  message.version = std::string(versionText(settings_.version));
  message.manufacturer = settings_.manufacturer;
  message.serialNumber = settings_.serial_number;
}

// Works on a copy, so that the latest values, errors and zones added here do not pile up in state_
// from one state to the next.
void VehicleAgent::Impl::publishState() {
  State state = state_;
  fillHeader(state, state_header_);
  const AgentInbox::Latest latest = inbox_->latest();
  state.agvPosition = latest.position;
  state.velocity = latest.velocity;
  state.batteryState = latest.battery;
  state.plannedPath = latest.planned_path;
  state.intermediatePath = latest.intermediate_path;
  state.maps = maps_;
  state.newBaseRequest = newBaseRequested();
  const std::vector<Error> own = errors_.carry();
  state.errors.insert(state.errors.end(), own.begin(), own.end());
  state.errors.insert(state.errors.end(), driver_errors_.begin(), driver_errors_.end());
  fillZones(state);
  // This error is made anew for each state and never enters the error book, so it is gone with the
  // first state after emergency_stop_ is lowered.
  if (emergency_stop_) {
    state.errors.push_back(fault(
        Fault::EMERGENCY_STOP, "emergency stop (" + state_.safetyState.eStop + ") — the vehicle stands", {}));
  }
  if (versionRules(settings_.version).separate_instant_action_states) separateInstantActions(state);
  // Cleared whether or not the publisher takes the state. Each state is built whole, so the next
  // one carries these changes as well.
  changed_ = false;
  last_state_ = Clock::now();
  next_state_ = last_state_ + seconds(settings_.state_interval);
  if (publisher_.publishState(state)) {
    // Visualizations refer to this number, so it moves only with a state that was sent.
    last_state_header_ = state_header_;
    ++state_header_;
  }
  if (shutting_down_) goOffline();
}

// After the state that says shutdown FINISHED.
void VehicleAgent::Impl::goOffline() {
  // With shut_down_ set, silent() holds from here on, and the loop publishes no more states or
  // visualizations.
  shutting_down_ = false;
  shut_down_ = true;
  publisher_.publishConnection("OFFLINE");
  robot::log_info("VehicleAgent: shutting down at the fleet controller's request");
  // This call comes from the agent's thread, so the receiver must not call stop() within it; that
  // would make the thread join itself.
  publisher_.shutdownRequested();
}

// The instant actions move from actionStates to instantActionStates (VDA 5050 3.0.0 §6.6.9).
void VehicleAgent::Impl::separateInstantActions(State& state) const {
  auto& all = state.actionStates;
  // Both groups keep their order: order action a1, instant action i1, order action a2 become a1,
  // a2 and then i1, and the tail from i1 on is moved to its own list.
  const auto instant = std::stable_partition(
      all.begin(), all.end(), [this](const ActionState& a) { return order_actions_.count(a.actionId) != 0; });
  state.instantActionStates.assign(instant, all.end());
  all.erase(instant, all.end());
}

// Set while a horizon exists and at most `new_base_request_nodes` released nodes are left to drive.
bool VehicleAgent::Impl::newBaseRequested() const {
  // With new_base_request_nodes at 1, two released nodes before a horizon give false; once one of
  // them is left, true. Without an unreleased node the answer is false, however few nodes remain.
  std::size_t released = 0;
  bool horizon = false;
  for (const auto& node : state_.nodeStates) {
    if (node.released) {
      ++released;
    } else {
      horizon = true;
    }
  }
  return horizon && released <= settings_.new_base_request_nodes;
}

void VehicleAgent::Impl::publishVisualization() {
  Visualization visualization;
  fillHeader(visualization, visualization_header_);
  const AgentInbox::Latest latest = inbox_->latest();
  visualization.agvPosition = latest.position;
  visualization.velocity = latest.velocity;
  visualization.plannedPath = latest.planned_path;
  visualization.intermediatePath = latest.intermediate_path;
  visualization.referenceStateHeaderId = last_state_header_;
  // Counted from now, not from the missed deadline, so a late visualization shifts the later ones
  // instead of causing a burst to catch up.
  next_visualization_ = Clock::now() + seconds(settings_.visualization_interval);
  if (publisher_.publishVisualization(visualization)) ++visualization_header_;
}

void VehicleAgent::Impl::publishFactsheet() {
  // factsheet_ keeps no header; each sending fills one into a copy.
  Factsheet factsheet = factsheet_;
  fillHeader(factsheet, factsheet_header_);
  if (publisher_.publishFactsheet(factsheet)) ++factsheet_header_;
}

VehicleAgent::VehicleAgent(AgentSettings settings, tavrel::EventProcessor& processor,
                           tavrel::MissionManager& manager, VehicleDriver& driver, AgentPublisher& publisher)
    : impl_(std::make_unique<Impl>(std::move(settings), processor, manager, driver, publisher)) {}

// The thread works on Impl, so it has to be joined before impl_ is destroyed; destroying a
// std::thread that is still joinable would end the program.
VehicleAgent::~VehicleAgent() { stop(); }

bool VehicleAgent::start() { return impl_->start(); }
void VehicleAgent::stop() { impl_->stop(); }
void VehicleAgent::orderReceived(Order order) { impl_->orderReceived(std::move(order)); }
void VehicleAgent::instantActionsReceived(InstantActions actions) {
  impl_->instantActionsReceived(std::move(actions));
}
void VehicleAgent::messageRefused(const DecodeError& error, const std::string& topic) {
  impl_->messageRefused(error, topic);
}
void VehicleAgent::connectionRestored() { impl_->connectionRestored(); }
bool VehicleAgent::waitForPosition(std::chrono::milliseconds bound) const {
  return impl_->waitForPosition(bound);
}
void VehicleAgent::zoneSetReceived(ZoneSetMessage message) { impl_->zoneSetReceived(std::move(message)); }
void VehicleAgent::responsesReceived(Responses message) { impl_->responsesReceived(std::move(message)); }
// The sink is the agent's own Impl, so the reference is valid only as long as the agent lives.
DriverReportSink& VehicleAgent::driverSink() { return *impl_; }
std::uint64_t VehicleAgent::wakeUps() const { return impl_->wakeUps(); }

}  // namespace tavrel::vda5050

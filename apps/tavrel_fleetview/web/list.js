// The side list: one entry per vehicle with its status, order, battery and newest error. Each entry
// carries data-vehicle="<manufacturer>/<serialNumber>" and data-status for tests and users' scripts.
function line(css, parent) {
  const node = document.createElement("div");
  node.className = css;
  parent.appendChild(node);
  return node;
}

// The version problem first: while it lasts, nothing the vehicle is sent reaches it.
export function problemText(vehicle) {
  const problems = [];
  if (vehicle.versionProblem) problems.push(vehicle.versionProblem);
  if (vehicle.decodeProblem) problems.push(`decode problem — ${vehicle.decodeProblem}`);
  return problems.join(" · ");
}

const percent = (value) => (typeof value === "number" ? `${Math.round(value)} %` : "–");

export class VehicleList {
  constructor(list, counter, onSelect) {
    this.list = list;
    this.counter = counter;
    this.onSelect = onSelect;
    this.entries = new Map();
  }

  count(size) {
    const online = [...this.entries.values()].filter((entry) => entry.dataset.status !== "offline").length;
    this.counter.textContent = size ? `${size} vehicles, ${online} online` : "no vehicles yet";
  }

  update(key, vehicle) {
    let entry = this.entries.get(key);
    if (!entry) {
      entry = document.createElement("li");
      entry.dataset.vehicle = key;
      for (const css of ["name", "facts", "order", "newest-error", "problem"]) line(css, entry);
      entry.addEventListener("click", () => this.onSelect(key));
      this.entries.set(key, entry);
      this.insertSorted(key, entry);
    }
    entry.dataset.status = vehicle.status;
    entry.className = `status-${vehicle.status}` + (vehicle.errorLevel ? ` level-${vehicle.errorLevel}` : "");
    const [name, facts, order, newest, problem] = entry.children;
    name.textContent = `${key} · ${vehicle.status}${vehicle.version ? " · " + vehicle.version : ""}`;
    const mode = vehicle.operatingMode ?? "–";
    const stop = vehicle.eStop && vehicle.eStop !== "NONE" ? ` · e-stop ${vehicle.eStop}` : "";
    facts.textContent = `${vehicle.connectionState ?? "no connection message"} · ${mode} · battery ${percent(vehicle.batteryCharge)}${stop}`;
    order.className = "facts";
    order.textContent = vehicle.orderId ? `order ${vehicle.orderId} #${vehicle.orderUpdateId ?? "?"} · last node ${vehicle.lastNodeId || "–"}` : "no order";
    const errors = Array.isArray(vehicle.errors) ? vehicle.errors : [];
    const last = errors[errors.length - 1];
    newest.className = "newest-error";
    newest.textContent = last ? `${last.errorLevel ?? ""} ${last.errorType ?? ""}: ${last.errorDescription ?? ""}` : "";
    problem.className = "problem";
    problem.textContent = problemText(vehicle);
  }

  insertSorted(key, entry) {
    const next = [...this.list.children].find((other) => other.dataset.vehicle > key);
    this.list.insertBefore(entry, next || null);
  }

  remove(key) {
    this.entries.get(key)?.remove();
    this.entries.delete(key);
  }

  select(key) {
    for (const [other, entry] of this.entries) entry.setAttribute("aria-selected", String(other === key));
  }
}

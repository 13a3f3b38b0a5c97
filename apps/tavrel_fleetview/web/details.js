// The selected vehicle's details, from /api/vehicles/<manufacturer>/<serialNumber>: its errors, action
// states (order, instant and zone actions), loads and its last state as JSON. Fetched again at most
// once a second while the vehicle changes.
import { problemText } from "./list.js";

const REFRESH_MS = 1000;

function table(node, columns, rows) {
  const head = document.createElement("tr");
  for (const column of columns) {
    const cell = document.createElement("th");
    cell.textContent = column;
    head.appendChild(cell);
  }
  const body = rows.map((row) => {
    const tr = document.createElement("tr");
    for (const column of columns) {
      const cell = document.createElement("td");
      const value = row[column];
      cell.textContent = value === undefined || value === null ? "" : String(value);
      tr.appendChild(cell);
    }
    return tr;
  });
  node.replaceChildren(head, ...body);
}

export class Details {
  constructor(section) {
    this.section = section;
    this.key = null;
    this.timer = null;
    this.due = false;
  }

  show(key) {
    this.key = key;
    this.section.hidden = false;
    this.fetch();
  }

  changed(key) {
    if (key !== this.key) return;
    if (this.timer) { this.due = true; return; }
    this.fetch();
  }

  async fetch() {
    const key = this.key;
    this.timer = setTimeout(() => { this.timer = null; if (this.due) { this.due = false; this.fetch(); } }, REFRESH_MS);
    const path = key.split("/").map(encodeURIComponent).join("/");
    try {
      const response = await fetch(`api/vehicles/${path}`);
      if (!response.ok || key !== this.key) return;
      this.render(await response.json());
    } catch (error) {
      document.getElementById("details-problem").textContent = `could not fetch the details: ${error}`;
    }
  }

  render(vehicle) {
    document.getElementById("details-title").textContent = `${vehicle.manufacturer}/${vehicle.serialNumber} — ${vehicle.status}`;
    const problem = document.getElementById("details-problem");
    problem.textContent = problemText(vehicle);
    problem.hidden = !problem.textContent;
    table(document.getElementById("details-errors"), ["errorLevel", "errorType", "errorDescription"], vehicle.errors || []);
    const actions = [
      ...(vehicle.actionStates || []).map((state) => ({ ...state, scope: "order" })),
      ...(vehicle.instantActionStates || []).map((state) => ({ ...state, scope: "instant" })),
      ...(vehicle.zoneActionStates || []).map((state) => ({ ...state, scope: "zone" })),
    ];
    table(document.getElementById("details-actions"), ["scope", "actionId", "actionType", "actionStatus", "actionResult"], actions);
    table(document.getElementById("details-loads"), ["loadId", "loadType", "loadPosition", "weight"], vehicle.loads || []);
    let text = vehicle.lastState ?? "";
    try { text = JSON.stringify(JSON.parse(text), null, 2); } catch { /* shown as it came */ }
    document.getElementById("details-state").textContent = text;
  }
}

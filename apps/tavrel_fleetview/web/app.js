// The fleet view's page: one live copy of /api/vehicles, kept up to date by the server's event stream,
// drawn by the map and the side list. Everything a vehicle sends is shown as text, never as markup.
import { MapView } from "./map.js";
import { VehicleList } from "./list.js";
import { Details } from "./details.js";

const vehicles = new Map(); // "<manufacturer>/<serialNumber>" -> summary
const keyOf = (vehicle) => `${vehicle.manufacturer}/${vehicle.serialNumber}`;

const details = new Details(document.getElementById("details"));
const map = new MapView(document.getElementById("map"), (key) => select(key));
const list = new VehicleList(document.getElementById("vehicles"), document.getElementById("fleet-count"), (key) => select(key));
let selected = null;

function select(key) {
  selected = key;
  list.select(key);
  map.select(key);
  details.show(key);
}

function renderMaps() {
  const nav = document.getElementById("maps");
  const ids = map.mapIds();
  const wanted = ids.join("\n");
  if (nav.dataset.maps !== wanted) {
    nav.dataset.maps = wanted;
    nav.replaceChildren(...ids.map((id) => {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = id;
      button.addEventListener("click", () => { map.showMap(id); renderMaps(); });
      return button;
    }));
  }
  for (const button of nav.children) button.setAttribute("aria-pressed", String(button.textContent === map.currentMap()));
}

function apply(summaries, replaceAll) {
  if (replaceAll) {
    const keep = new Set(summaries.map(keyOf));
    for (const key of [...vehicles.keys()]) {
      if (!keep.has(key)) { vehicles.delete(key); map.remove(key); list.remove(key); }
    }
  }
  for (const change of summaries) {
    const key = keyOf(change);
    // A change without a status is a pose only: the rest of the summary stands.
    const poseOnly = change.status === undefined;
    const vehicle = poseOnly ? { ...vehicles.get(key), ...change } : change;
    if (vehicle.status === undefined) continue;
    vehicles.set(key, vehicle);
    map.update(key, vehicle, poseOnly);
    if (!poseOnly) list.update(key, vehicle);
    if (key === selected) details.changed(key);
  }
  list.count(vehicles.size);
  renderMaps();
}

function connect() {
  const status = document.getElementById("stream-status");
  const stream = new EventSource("api/stream");
  stream.addEventListener("open", () => { status.dataset.stream = "live"; status.textContent = "live"; });
  stream.addEventListener("error", () => { status.dataset.stream = "lost"; status.textContent = "reconnecting…"; });
  stream.addEventListener("vehicles", (event) => apply(JSON.parse(event.data), true));
  stream.addEventListener("changes", (event) => apply(JSON.parse(event.data), false));
}

document.getElementById("fit").addEventListener("click", () => map.fit());
connect();

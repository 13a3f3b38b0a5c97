// The map of one mapId: vehicles at their poses with heading, footprint and label; each vehicle's
// order (base solid, horizon dashed, traversed faded, nodes with actions marked), its planned and
// intermediate paths and its zones. Pan by dragging, zoom with the wheel, fit to the fleet.
const SVG = "http://www.w3.org/2000/svg";
// A vehicle without a factsheet footprint: an arrow-like shape of about one metre.
const DEFAULT_SHAPE = [{ x: 0.6, y: 0 }, { x: -0.4, y: 0.4 }, { x: -0.4, y: -0.4 }];

function element(name, attributes = {}, parent = null) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (parent) parent.appendChild(node);
  return node;
}

const finite = (value) => typeof value === "number" && Number.isFinite(value);
const located = (point) => point && finite(point.x) && finite(point.y);
const pointsText = (points) => points.filter(located).map((p) => `${p.x},${p.y}`).join(" ");

export class MapView {
  constructor(svg, onSelect) {
    this.svg = svg;
    this.viewport = svg.querySelector("#viewport");
    this.layers = Object.fromEntries(["zones", "orders", "paths", "markers"].map((id) => [id, svg.querySelector(`#${id}`)]));
    this.onSelect = onSelect;
    this.vehicles = new Map(); // key -> { summary, marker, order, paths, zones, drawn }
    this.view = { x: 0, y: 0, scale: 20 };
    this.map = null;
    this.fitted = false;
    this.moved = false; // by the user: from then on the map stays where they put it
    this.selected = null;
    this.listen();
  }

  mapIds() {
    const ids = new Set();
    for (const { summary } of this.vehicles.values()) if (summary.position?.mapId) ids.add(summary.position.mapId);
    return [...ids].sort();
  }
  currentMap() { return this.map; }
  showMap(id) { this.map = id; this.moved = false; this.redrawAll(); this.fit(); }

  // poseOnly: nothing but the pose and paths changed, so the order and zones stand as drawn.
  update(key, summary, poseOnly = false) {
    let entry = this.vehicles.get(key);
    if (!entry) {
      entry = { marker: this.makeMarker(key), order: element("g", {}, this.layers.orders),
        paths: element("g", {}, this.layers.paths), zones: element("g", {}, this.layers.zones), drawn: "" };
      this.vehicles.set(key, entry);
      if (!this.moved) this.fitted = false;
    }
    entry.summary = summary;
    if (!this.map && summary.position?.mapId) this.map = summary.position.mapId;
    this.draw(entry, poseOnly);
    if (!this.fitted && this.map) { this.fitted = true; requestAnimationFrame(() => this.fit()); }
  }

  remove(key) {
    const entry = this.vehicles.get(key);
    if (!entry) return;
    for (const part of [entry.marker, entry.order, entry.paths, entry.zones]) part.remove();
    this.vehicles.delete(key);
  }

  select(key) {
    this.selected = key;
    for (const [other, entry] of this.vehicles) entry.marker.classList.toggle("selected", other === key);
  }

  redrawAll() { for (const entry of this.vehicles.values()) { entry.drawn = ""; this.draw(entry); } }

  draw(entry, poseOnly = false) {
    const { summary, marker } = entry;
    const position = summary.position;
    const onMap = located(position) && position.mapId === this.map;
    marker.setAttribute("class", `marker status-${summary.status}` + (summary.errorLevel ? ` level-${summary.errorLevel}` : "") +
      (marker.dataset.marker === this.selected ? " selected" : ""));
    marker.dataset.status = summary.status;
    marker.style.display = onMap ? "" : "none";
    if (onMap) {
      const theta = finite(position.theta) ? position.theta : 0;
      marker.dataset.x = position.x.toFixed(3);
      marker.dataset.y = position.y.toFixed(3);
      marker.firstChild.setAttribute("transform", `translate(${position.x} ${position.y}) rotate(${(theta * 180) / Math.PI})`);
      marker.lastChild.setAttribute("transform", `translate(${position.x} ${position.y}) scale(1 -1)`);
    }
    const shape = Array.isArray(summary.footprint) && summary.footprint.length >= 3 ? summary.footprint : DEFAULT_SHAPE;
    marker.querySelector(".body").setAttribute("points", pointsText(shape));
    // The order, paths and zones are rebuilt only when they changed: most updates only move the marker.
    if (poseOnly && entry.drawn) {
      this.drawPaths(entry.paths, summary, onMap);
      return;
    }
    const drawn = JSON.stringify([this.map, summary.order, summary.plannedPath, summary.intermediatePath, summary.zoneSets]);
    if (drawn === entry.drawn) return;
    entry.drawn = drawn;
    this.drawOrder(entry.order, summary.order, onMap);
    this.drawPaths(entry.paths, summary, onMap);
    this.drawZones(entry.zones, summary.zoneSets || []);
  }

  makeMarker(key) {
    const marker = element("g", { "data-marker": key }, this.layers.markers);
    const pose = element("g", {}, marker);
    element("polygon", { class: "body" }, pose);
    element("line", { class: "heading", x1: 0, y1: 0, x2: 0.9, y2: 0 }, pose);
    const label = element("g", {}, marker);
    const text = element("text", { class: "label", x: "0.8em", y: "-0.6em" }, label);
    text.textContent = key.split("/").slice(1).join("/") || key;
    marker.addEventListener("click", (event) => { event.stopPropagation(); this.onSelect(key); });
    return marker;
  }

  drawOrder(group, order, onMap) {
    group.replaceChildren();
    if (!order || !onMap) return;
    const nodes = new Map((order.nodes || []).filter(located).map((node) => [node.sequenceId, node]));
    for (const edge of order.edges || []) {
      const from = nodes.get(edge.sequenceId - 1);
      const to = nodes.get(edge.sequenceId + 1);
      if (!from || !to) continue;
      const line = element("line", { x1: from.x, y1: from.y, x2: to.x, y2: to.y }, group);
      line.setAttribute("class", `edge ${edge.released === false ? "horizon" : "base"}${edge.traversed ? " traversed" : ""}`);
    }
    for (const node of nodes.values()) {
      const circle = element("circle", { cx: node.x, cy: node.y, r: 0.18 }, group);
      circle.setAttribute("class", `node ${node.released === false ? "horizon" : "base"}${node.traversed ? " traversed" : ""}`);
      const title = element("title", {}, circle);
      const actions = (node.actions || []).filter((type) => typeof type === "string" && type);
      title.textContent = `${node.nodeId ?? ""}${actions.length ? ": " + actions.join(", ") : ""}`;
      if (actions.length) {
        const mark = element("rect", { x: node.x + 0.15, y: node.y + 0.15, width: 0.3, height: 0.3 }, group);
        mark.setAttribute("class", `node-action${node.traversed ? " traversed" : ""}`);
        element("title", {}, mark).textContent = actions.join(", ");
      }
    }
  }

  drawPaths(group, summary, onMap) {
    group.replaceChildren();
    if (!onMap) return;
    for (const [points, css] of [[summary.plannedPath, "planned-path"], [summary.intermediatePath, "intermediate-path"]]) {
      if (Array.isArray(points) && points.length >= 2) element("polyline", { class: css, points: pointsText(points) }, group);
    }
  }

  drawZones(group, zoneSets) {
    group.replaceChildren();
    for (const zoneSet of zoneSets) {
      if (zoneSet.mapId !== this.map) continue;
      for (const zone of zoneSet.zones || []) {
        const polygon = element("polygon", { points: pointsText(zone.vertices || []) }, group);
        polygon.setAttribute("class", `zone zone-${String(zone.zoneType || "").replace(/[^A-Z_]/g, "")}`);
        element("title", {}, polygon).textContent = `${zoneSet.zoneSetId}/${zone.zoneId} ${zone.zoneType ?? ""}`;
      }
    }
  }

  // The vehicles and their nodes on the current map, with a margin of a metre and room for the labels.
  fit() {
    const xs = [];
    const ys = [];
    const add = (point) => { if (located(point)) { xs.push(point.x); ys.push(point.y); } };
    for (const { summary } of this.vehicles.values()) {
      if (summary.position?.mapId !== this.map) continue;
      add(summary.position);
      for (const node of summary.order?.nodes || []) add(node);
    }
    if (!xs.length) return;
    const width = this.svg.clientWidth || 800;
    const height = this.svg.clientHeight || 600;
    const [minX, maxX, minY, maxY] = [Math.min(...xs) - 1, Math.max(...xs) + 1, Math.min(...ys) - 1, Math.max(...ys) + 1];
    const labels = 140; // pixels
    const scale = Math.min((width - labels) / (maxX - minX), (height - labels) / (maxY - minY), 200);
    this.view = { scale, x: width / 2 - scale * (minX + maxX) / 2, y: height / 2 + scale * (minY + maxY) / 2 };
    this.applyView();
  }

  // World y points up, the screen's down.
  applyView() {
    const { x, y, scale } = this.view;
    this.viewport.setAttribute("transform", `translate(${x} ${y}) scale(${scale} ${-scale})`);
    // Labels keep their size on the screen whatever the zoom.
    this.layers.markers.setAttribute("font-size", String(13 / scale));
  }

  listen() {
    let drag = null;
    this.svg.addEventListener("pointerdown", (event) => {
      drag = { x: event.clientX, y: event.clientY, view: { ...this.view }, captured: false };
    });
    this.svg.addEventListener("pointermove", (event) => {
      if (!drag) return;
      // Captured only once it is a drag, so that a click still reaches the marker under the pointer.
      if (!drag.captured && Math.hypot(event.clientX - drag.x, event.clientY - drag.y) > 3) {
        drag.captured = true;
        this.moved = true;
        this.svg.setPointerCapture(event.pointerId);
        this.svg.classList.add("panning");
      }
      if (!drag.captured) return;
      this.view = { ...drag.view, x: drag.view.x + event.clientX - drag.x, y: drag.view.y + event.clientY - drag.y };
      this.applyView();
    });
    const end = () => { drag = null; this.svg.classList.remove("panning"); };
    this.svg.addEventListener("pointerup", end);
    this.svg.addEventListener("pointercancel", end);
    this.svg.addEventListener("wheel", (event) => {
      event.preventDefault();
      this.moved = true;
      const box = this.svg.getBoundingClientRect();
      const factor = Math.exp(-event.deltaY * 0.0015);
      const px = event.clientX - box.left;
      const py = event.clientY - box.top;
      const scale = Math.max(0.5, Math.min(1000, this.view.scale * factor));
      const ratio = scale / this.view.scale;
      this.view = { scale, x: px - (px - this.view.x) * ratio, y: py - (py - this.view.y) * ratio };
      this.applyView();
    }, { passive: false });
    this.applyView();
  }
}

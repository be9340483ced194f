// The coach dashboard: polls the hub for ergs and the open session, and starts
// or ends a session. Devices on the LAN are asked for the coach PIN once a
// change is refused, and keep it for this browser tab.
"use strict";

const POLL_MS = 1000;
const PIN_KEY = "oarly-pin";
const $ = (id) => document.getElementById(id);

async function getJSON(path) {
  const r = await fetch(path, { cache: "no-store" });
  if (!r.ok) throw new Error(path + " answered " + r.status);
  return r.json();
}

async function post(path, body) {
  for (;;) {
    const headers = { "Content-Type": "application/json" };
    const pin = sessionStorage.getItem(PIN_KEY);
    if (pin) headers["X-Oarly-PIN"] = pin;
    const r = await fetch(path, { method: "POST", headers, body: JSON.stringify(body || {}) });
    if (r.status !== 401) return r;
    sessionStorage.removeItem(PIN_KEY);
    const typed = window.prompt("Coach PIN");
    if (!typed) return r;
    sessionStorage.setItem(PIN_KEY, typed);
  }
}

function figure(label, value) {
  const div = document.createElement("div");
  const b = document.createElement("b");
  b.textContent = value === null || value === undefined ? "–" : value;
  div.append(b, label);
  return div;
}

function pace(seconds) {
  if (typeof seconds !== "number") return null;
  const m = Math.floor(seconds / 60);
  return m + ":" + (seconds - m * 60).toFixed(1).padStart(4, "0");
}

function showErgs(ergs) {
  const list = $("ergs");
  list.replaceChildren();
  let connected = 0;
  for (const erg of ergs) {
    const on = erg.state === "connected";
    if (on) connected++;
    const li = document.createElement("li");
    li.className = "erg" + (on ? "" : " disconnected");
    const name = document.createElement("div");
    name.className = "name";
    name.textContent = erg.name || erg.id;
    const state = document.createElement("div");
    state.className = "muted";
    state.textContent = erg.state;
    const figures = document.createElement("div");
    figures.className = "figures";
    figures.append(figure("watts", erg.watts), figure("spm", erg.spm),
                   figure("metres", erg.distance), figure("/500 m", pace(erg.pace)));
    li.append(name, state, figures);
    list.append(li);
  }
  $("erg-count").textContent = ergs.length ? "(" + connected + " of " + ergs.length + " connected)" : "";
  $("no-ergs").hidden = ergs.length > 0;
}

function showSession(session) {
  const open = session !== null && typeof session === "object";
  $("session-text").textContent = open
    ? session.name + " · since " + new Date(session.started).toLocaleTimeString()
    : "No session open.";
  $("start-form").hidden = open;
  $("end-button").hidden = !open;
}

async function refresh() {
  try {
    const [ergs, session] = await Promise.all([getJSON("api/ergs"), getJSON("api/session")]);
    showErgs(Array.isArray(ergs) ? ergs : []);
    showSession(session);
    $("hub-state").textContent = "";
  } catch (e) {
    $("hub-state").textContent = "the hub is not answering";
  }
}

async function act(path, body) {
  $("message").textContent = "";
  try {
    const r = await post(path, body);
    if (r.status === 401) $("message").textContent = "That PIN was not accepted.";
    else if (!r.ok) $("message").textContent = "The hub answered " + r.status + ".";
  } catch (e) {
    $("message").textContent = "The hub is not answering.";
  }
  refresh();
}

$("start-form").addEventListener("submit", (ev) => {
  ev.preventDefault();
  const name = $("session-name").value.trim();
  act("api/session/start", name ? { name } : {});
  $("session-name").value = "";
});
$("end-button").addEventListener("click", () => act("api/session/end", {}));

refresh();
setInterval(refresh, POLL_MS);

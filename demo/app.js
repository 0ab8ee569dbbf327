// The demo page: shows what the shell's bridge gives a hosted page. Works without the shell too
// (in a plain browser it says the bridge is missing). No framework, no external resources.
"use strict";

(function () {
  const internals = window.__ORVEK_INTERNALS__;
  const hasBridge = typeof internals === "object" && internals !== null &&
    typeof internals.invoke === "function";

  const $ = (id) => document.getElementById(id);

  // Commands the permission table grants to the application's own pages by default.
  const KNOWN_COMMANDS = [
    "plugin:window|title", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|inner_position", "plugin:window|outer_position", "plugin:window|scale_factor",
    "plugin:window|theme", "plugin:window|is_focused", "plugin:window|is_maximized",
    "plugin:window|current_monitor", "plugin:window|available_monitors",
    "plugin:window|get_all_windows", "plugin:window|primary_monitor",
    "plugin:window|cursor_position", "plugin:window|is_visible", "plugin:window|set_title",
    "plugin:window|internal_toggle_maximize", "plugin:webview|get_all_webviews",
    "plugin:webview|webview_size", "plugin:app|name", "plugin:app|version",
    "plugin:app|identifier", "plugin:app|orvek_version", "plugin:app|bundle_type",
    "plugin:path|resolve_directory", "plugin:event|emit", "plugin:image|new",
    "plugin:image|rgba", "plugin:image|size", "plugin:resources|close",
    "plugin:menu|create_default", "plugin:menu|items", "plugin:menu|popup",
  ];

  const WINDOW_FACTS = [
    ["Title", "plugin:window|title"],
    ["Inner size", "plugin:window|inner_size"],
    ["Outer size", "plugin:window|outer_size"],
    ["Inner position", "plugin:window|inner_position"],
    ["Outer position", "plugin:window|outer_position"],
    ["Scale factor", "plugin:window|scale_factor"],
    ["Theme", "plugin:window|theme"],
    ["Monitor", "plugin:window|current_monitor"],
    ["Windows", "plugin:window|get_all_windows"],
    ["Application", "plugin:app|name"],
    ["Version", "plugin:app|version"],
    ["Identifier", "plugin:app|identifier"],
    ["Shell version", "plugin:app|orvek_version"],
  ];

  // The window's state flags, shown together as one line of switches.
  const WINDOW_FLAGS = [
    ["focused", "is_focused"], ["maximized", "is_maximized"], ["minimized", "is_minimized"],
    ["fullscreen", "is_fullscreen"], ["visible", "is_visible"], ["enabled", "is_enabled"],
    ["decorated", "is_decorated"], ["resizable", "is_resizable"],
    ["maximizable", "is_maximizable"], ["minimizable", "is_minimizable"],
    ["closable", "is_closable"], ["always on top", "is_always_on_top"],
  ];

  const SHELL_EVENTS = [
    "orvek://resize", "orvek://move", "orvek://focus", "orvek://blur",
    "orvek://scale-change", "orvek://theme-changed", "orvek://drag-enter",
    "orvek://drag-drop", "orvek://drag-leave", "demo://ping",
  ];

  function show(value) {
    if (value === undefined) return "undefined";
    if (value instanceof ArrayBuffer) {
      return "bytes [" + Array.from(new Uint8Array(value)).join(", ") + "]";
    }
    try {
      return JSON.stringify(value);
    } catch (e) {
      return String(value);
    }
  }

  function errorText(error) {
    if (error instanceof Error) return error.name + ": " + error.message;
    return typeof error === "string" ? error : show(error);
  }

  function invoke(cmd, args) {
    if (!hasBridge) return Promise.reject("the shell's bridge is not present");
    try {
      return Promise.resolve(internals.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function row(list, term, value, isError) {
    const dt = document.createElement("dt");
    const dd = document.createElement("dd");
    dt.textContent = term;
    dd.textContent = value;
    if (isError) dd.className = "error";
    list.append(dt, dd);
    return dd;
  }

  function showBridge() {
    const badge = $("bridge-badge");
    badge.textContent = hasBridge ? "bridge present" : "no bridge: open this page in the shell";
    badge.className = "badge " + (hasBridge ? "ok" : "bad");

    const facts = $("bridge-facts");
    row(facts, "window.__ORVEK_INTERNALS__", hasBridge ? "present" : "absent", !hasBridge);
    row(facts, "window.isOrvek", show(window.isOrvek));
    const metadata = hasBridge ? internals.metadata : undefined;
    row(facts, "Window label", metadata ? show(metadata.currentWindow.label) : "-");
    row(facts, "Web view label", metadata ? show(metadata.currentWebview.label) : "-");
    const path = hasBridge && internals.plugins ? internals.plugins.path : undefined;
    row(facts, "Path separator", path ? show(path.sep) + ", delimiter " + show(path.delimiter) : "-");
    row(facts, "Message channel (window.ipc)", typeof window.ipc === "object" ? "present" : "absent");
    row(facts, "Page origin", location.origin);
  }

  function refreshWindowFacts() {
    const facts = $("window-facts");
    facts.replaceChildren();
    for (const [term, cmd] of WINDOW_FACTS) {
      const dd = row(facts, term, "…");
      invoke(cmd).then(
        (value) => { dd.textContent = show(value); dd.className = ""; },
        (error) => { dd.textContent = errorText(error); dd.className = "error"; });
    }
  }

  function refreshWindowFlags() {
    const flags = $("window-flags");
    flags.replaceChildren();
    for (const [name, cmd] of WINDOW_FLAGS) {
      const item = document.createElement("li");
      item.textContent = name;
      flags.append(item);
      invoke("plugin:window|" + cmd).then(
        (value) => { item.className = value ? "on" : "off"; },
        (error) => { item.className = "error"; item.title = errorText(error); });
    }
  }

  function refreshWindow() {
    refreshWindowFacts();
    refreshWindowFlags();
  }

  // The window commands the application's pages are granted: a new title, and the double click
  // of a drag region (maximize and restore).
  function setUpWindowActions() {
    const status = $("window-action-status");
    const act = (cmd, args) => invoke(cmd, args).then(
      () => { status.textContent = cmd + ": done"; status.className = "hint"; refreshWindow(); },
      (error) => { status.textContent = cmd + ": " + errorText(error); status.className = "hint error"; });
    $("title-form").addEventListener("submit", (event) => {
      event.preventDefault();
      act("plugin:window|set_title", { value: $("new-title").value });
    });
    $("toggle-maximize").addEventListener("click",
      () => act("plugin:window|internal_toggle_maximize"));
  }

  function logEvent(name, payload) {
    const list = $("events");
    const item = document.createElement("li");
    const time = document.createElement("time");
    time.textContent = new Date().toLocaleTimeString();
    const label = document.createElement("span");
    label.className = "name";
    label.textContent = name;
    item.append(time, label, document.createTextNode(" " + show(payload)));
    list.prepend(item);
    while (list.children.length > 100) list.lastElementChild.remove();
  }

  function listenToEvents() {
    const status = $("events-status");
    if (!hasBridge || typeof internals.transformCallback !== "function") {
      status.textContent = "Events need the shell's bridge.";
      $("ping").disabled = true;
      return;
    }
    const listening = [];
    const failed = [];
    const handler = internals.transformCallback((event) => {
      logEvent(event && event.event, event && event.payload);
    });
    Promise.all(SHELL_EVENTS.map((name) =>
      invoke("plugin:event|listen", { event: name, target: { kind: "Any" }, handler }).then(
        () => listening.push(name),
        (error) => failed.push(name + " (" + errorText(error) + ")"))))
      .then(() => {
        status.textContent = "Listening to " + (listening.join(", ") || "nothing") +
          (failed.length ? ". Not available: " + failed.join(", ") : ".");
      });
  }

  // Red, green, blue and a half-transparent white: four pixels the page can recognise.
  const DEMO_PIXELS = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128];

  async function runImageDemo() {
    const facts = $("image-facts");
    facts.replaceChildren();
    const step = async (term, cmd, args, format = show) => {
      const dd = row(facts, term, "…");
      try {
        const value = await invoke(cmd, args);
        dd.textContent = format(value);
        dd.className = "";
        return value;
      } catch (error) {
        dd.textContent = errorText(error);
        dd.className = "error";
        throw error;
      }
    };
    try {
      const rid = await step("Resource id", "plugin:image|new",
        { rgba: DEMO_PIXELS, width: 2, height: 2 });
      await step("Size", "plugin:image|size", { rid });
      await step("First bytes", "plugin:image|rgba", { rid },
        (bytes) => show(bytes.slice(0, 8)) + " of " + bytes.length);
      await step("Closed", "plugin:resources|close", { rid });
      // Closed means gone: the same id now names nothing.
      await step("Size after close", "plugin:image|size", { rid }).catch(() => {});
    } catch (e) {
      // The failing step shows its error.
    }
  }

  // The menu panel: one menu built from payloads, shown as the window's menu bar and as a popup;
  // every item reports its activations on one channel.
  let demoMenu = null;

  function logMenu(text) {
    const item = document.createElement("li");
    item.textContent = new Date().toLocaleTimeString() + "  " + text;
    $("menu-log").prepend(item);
    while ($("menu-log").children.length > 50) $("menu-log").lastElementChild.remove();
  }

  function menuChannel() {
    const id = internals.transformCallback((data) => {
      if (data && "message" in data) logMenu("activated " + show(data.message));
    });
    return "__CHANNEL__:" + id;
  }

  async function buildMenu() {
    const status = $("menu-status");
    const handler = menuChannel();
    try {
      const [rid] = await invoke("plugin:menu|new", {
        kind: "Menu", handler, options: {
          items: [
            { text: "&Demo", items: [
              { id: "hello", text: "Say &hello", accelerator: "CmdOrCtrl+Shift+H", handler },
              { id: "wrap", text: "&Wrap lines", checked: true, handler },
              { item: "Separator" },
              { id: "disabled", text: "Not now", enabled: false, handler },
              { item: { About: { authors: ["The Ovu PRO team"], website: "https://ovu.pro" } } },
            ] },
            { text: "&Edit", items: [
              { item: "Undo" }, { item: "Redo" }, { item: "Separator" },
              { item: "Cut" }, { item: "Copy" }, { item: "Paste" }, { item: "SelectAll" },
            ] },
          ],
        },
      });
      demoMenu = rid;
      await invoke("plugin:menu|set_as_window_menu", { rid });
      status.textContent = "Menu " + rid + " is this window's menu bar.";
    } catch (error) {
      status.textContent = errorText(error);
      status.className = "hint error";
    }
  }

  async function useDefaultMenu() {
    try {
      const [rid] = await invoke("plugin:menu|create_default");
      await invoke("plugin:menu|set_as_window_menu", { rid });
      $("menu-status").textContent = "The default menu is this window's menu bar.";
    } catch (error) {
      $("menu-status").textContent = errorText(error);
    }
  }

  function setUpMenuPanel() {
    if (!hasBridge || typeof internals.transformCallback !== "function") {
      $("menu-status").textContent = "Menus need the shell's bridge.";
      $("menu-build").disabled = $("menu-default").disabled = true;
      return;
    }
    $("menu-build").addEventListener("click", buildMenu);
    $("menu-default").addEventListener("click", useDefaultMenu);
    $("menu-panel").addEventListener("contextmenu", (event) => {
      if (demoMenu === null) return;
      event.preventDefault();
      invoke("plugin:menu|popup", { rid: demoMenu, kind: "Menu" })
        .catch((error) => logMenu("popup failed: " + errorText(error)));
    });
  }

  function setUpInvokePanel() {
    const known = $("known-commands");
    for (const cmd of KNOWN_COMMANDS) {
      const option = document.createElement("option");
      option.value = cmd;
      known.append(option);
    }
    $("invoke-form").addEventListener("submit", (event) => {
      event.preventDefault();
      const answer = $("answer");
      const cmd = $("cmd").value.trim();
      let args;
      try {
        const text = $("args").value.trim();
        args = text === "" ? {} : JSON.parse(text);
      } catch (e) {
        answer.className = "answer error";
        answer.textContent = "The arguments are not valid JSON: " + e.message;
        return;
      }
      answer.className = "answer";
      answer.textContent = "…";
      const started = performance.now();
      invoke(cmd, args).then(
        (value) => {
          answer.className = "answer ok";
          answer.textContent = show(value) + "\n\n(" + (performance.now() - started).toFixed(1) + " ms)";
        },
        (error) => {
          answer.className = "answer error";
          answer.textContent = "Error: " + errorText(error);
        });
    });
  }

  showBridge();
  refreshWindow();
  listenToEvents();
  setUpInvokePanel();
  setUpWindowActions();
  setUpMenuPanel();
  $("refresh").addEventListener("click", refreshWindow);
  $("image-run").addEventListener("click", runImageDemo);
  if (hasBridge) runImageDemo();
  $("clear-events").addEventListener("click", () => $("events").replaceChildren());
  $("ping").addEventListener("click", () => {
    invoke("plugin:event|emit", { event: "demo://ping", payload: { at: Date.now() } })
      .catch((error) => logEvent("emit failed", errorText(error)));
  });
  let resizeTimer = 0;
  window.addEventListener("resize", () => {
    // The window facts follow the window; a short pause keeps a drag from flooding the bridge.
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(refreshWindow, 250);
  });
})();

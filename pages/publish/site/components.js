/* norv components: the custom elements of published pages. Each element's children are its
   fallback without script; an upgrade annotates them and adds controls, never rebuilds them.
   Loaded as a deferred classic script, it also works as a module, and loading it twice is
   harmless: an element already defined is left alone. It writes no colour, size or font. */
(function () {
  "use strict";
  if (typeof window === "undefined" || !window.customElements) return;

  var THEME_KEY = "norv-theme";

  // The site root: this script's URL up to "_assets/", else the document's base URL.
  var siteRoot = (function () {
    var url = "";
    try {
      throw new Error();
    } catch (e) {
      var m = String(e.stack || "").match(/(https?:\/\/[^\s)]+?|file:\/\/[^\s)]+?)_assets\/[^\s)\/]+\.js/);
      if (m) url = m[1];
    }
    if (!url) {
      var scripts = document.getElementsByTagName("script");
      for (var i = 0; i < scripts.length; i++) {
        var src = scripts[i].src || "";
        var at = src.indexOf("_assets/components.js");
        if (at >= 0) { url = src.slice(0, at); break; }
      }
    }
    return url || document.baseURI;
  })();

  // An address this script may fetch or link: written as a relative address (no scheme, no
  // host, no backslash, nothing a URL parser would strip or skip) that lands inside the site.
  // `base` is what it is read against; `fromRoot` asks for a path relative to the site root,
  // which never begins with "/". Gives the absolute URL, or null.
  var rootUrl = (function () {
    try { return new URL("./", siteRoot); } catch (e) { return null; }
  })();
  function siteAddress(value, base, fromRoot) {
    if (typeof value !== "string" || !rootUrl) return null;
    if (/^[\u0000-\u0020]|[\u0000-\u0020]$|[\t\n\r\\]/.test(value)) return null;
    if (/^[a-zA-Z][a-zA-Z0-9+.\-]*:/.test(value) || value.slice(0, 2) === "//") return null;
    if (fromRoot && value.charAt(0) === "/") return null;
    var url;
    try { url = new URL(value, base); } catch (e) { return null; }
    if (url.origin !== rootUrl.origin || url.pathname.indexOf(rootUrl.pathname) !== 0) return null;
    return url.href;
  }

  function reducedMotion() {
    return !!(window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches);
  }

  // A duration and easing from the tokens, read when an animation starts.
  function motion(el, dur, ease) {
    var cs = getComputedStyle(el);
    var d = parseFloat(cs.getPropertyValue("--norv-dur-" + dur)) || 0;
    var e = cs.getPropertyValue("--norv-ease-" + ease).trim() || "ease";
    return { duration: d, easing: e };
  }

  function animate(el, frames, dur, ease) {
    if (reducedMotion() || !el.animate) return;
    var m = motion(el, dur, ease);
    if (m.duration > 0) el.animate(frames, { duration: m.duration, easing: m.easing });
  }

  function button(text, label) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "norv-badge mod-action";
    b.textContent = text;
    if (label) b.setAttribute("aria-label", label);
    return b;
  }

  function part(tag, role) {
    var el = document.createElement(tag);
    el.setAttribute("data-norv-role", role);
    return el;
  }

  function setState(el, state) {
    el.setAttribute("data-norv-state", state);
  }

  function copyText(text) {
    if (navigator.clipboard && navigator.clipboard.writeText) return navigator.clipboard.writeText(text);
    return new Promise(function (resolve, reject) {
      var area = document.createElement("textarea");
      area.value = text;
      area.setAttribute("readonly", "");
      area.style.position = "fixed";
      area.style.opacity = "0";
      document.body.appendChild(area);
      area.select();
      var ok = false;
      try { ok = document.execCommand("copy"); } catch (e) { ok = false; }
      document.body.removeChild(area);
      if (ok) resolve(); else reject(new Error("copy refused"));
    });
  }

  function confirmCopy(btn, text) {
    var caption = btn.textContent;
    setState(btn, "busy");
    copyText(text).then(function () {
      setState(btn, "done");
      btn.textContent = "Copied";
    }, function () {
      setState(btn, "error");
      btn.textContent = "Could not copy";
    }).then(function () {
      setTimeout(function () {
        btn.textContent = caption;
        btn.removeAttribute("data-norv-state");
      }, 1600);
    });
  }

  // Runs fn once per element, after the document is parsed so its children are all there.
  function whenParsed(fn) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", fn, { once: true });
    else fn();
  }

  class Base extends HTMLElement {
    connectedCallback() {
      var self = this;
      if (self._norvQueued) return;
      self._norvQueued = true;
      whenParsed(function () {
        if (self._norvReady) return;
        self._norvReady = true;
        self.upgrade();
        self.setAttribute("data-norv-ready", "");
      });
    }
    upgrade() {}
  }

  function define(name, upgrade, extra) {
    if (customElements.get(name)) return;
    var cls = class extends Base {};
    cls.prototype.upgrade = upgrade;
    if (extra && extra.observed) {
      Object.defineProperty(cls, "observedAttributes", { get: function () { return extra.observed; } });
      cls.prototype.attributeChangedCallback = function () { if (this._norvReady) extra.changed.call(this); };
    }
    customElements.define(name, cls);
  }

  // Layout elements mirror their attributes as custom properties the style sheet reads.
  function mirror(el, attr, prop) {
    var v = (el.getAttribute(attr) || "").trim();
    if (v) el.style.setProperty(prop, /^\d+(\.\d+)?$/.test(v) ? v + "px" : v);
    else el.style.removeProperty(prop);
  }
  function gapOnly() { mirror(this, "gap", "--norv-gap"); }
  function gridVars() { mirror(this, "min", "--norv-grid-min"); mirror(this, "gap", "--norv-gap"); }
  ["norv-stack", "norv-row", "norv-card"].forEach(function (n) {
    define(n, gapOnly, { observed: ["gap"], changed: gapOnly });
  });
  define("norv-grid", gridVars, { observed: ["min", "gap"], changed: gridVars });

  define("norv-toc", function () {
    var toc = this;
    var links = Array.prototype.slice.call(toc.querySelectorAll('a[href^="#"]'));
    function targetOf(a) {
      var id = decodeURIComponent(a.getAttribute("href").slice(1));
      return id ? document.getElementById(id) : null;
    }
    function mark() {
      var line = window.innerHeight * 0.3;
      var current = null;
      links.forEach(function (a) {
        var t = targetOf(a);
        if (t && t.getBoundingClientRect().top <= line) current = a;
      });
      links.forEach(function (a) {
        if (a === current) a.setAttribute("aria-current", "true");
        else a.removeAttribute("aria-current");
      });
    }
    var pending = false;
    function soon() {
      if (pending) return;
      pending = true;
      requestAnimationFrame(function () { pending = false; mark(); });
    }
    window.addEventListener("scroll", soon, { passive: true });
    window.addEventListener("resize", soon);
    window.addEventListener("hashchange", function () { setTimeout(mark, 0); });
    mark();
  });

  define("norv-tab", function () {
    this.setAttribute("role", "tabpanel");
  });

  define("norv-tabs", function () {
    var host = this;
    var tabs = Array.prototype.filter.call(host.children, function (c) { return c.localName === "norv-tab"; });
    if (!tabs.length) return;
    var strip = part("div", "tools");
    strip.setAttribute("role", "tablist");
    var label = host.getAttribute("label");
    if (label) strip.setAttribute("aria-label", label);
    var uid = "norv-tabs-" + Math.random().toString(36).slice(2, 9);
    var buttons = tabs.map(function (tab, i) {
      var b = button(tab.getAttribute("label") || "Tab " + (i + 1));
      b.setAttribute("role", "tab");
      b.id = uid + "-t" + i;
      if (!tab.id) tab.id = uid + "-p" + i;
      b.setAttribute("aria-controls", tab.id);
      tab.setAttribute("role", "tabpanel");
      tab.setAttribute("aria-labelledby", b.id);
      tab.setAttribute("tabindex", "0");
      b.addEventListener("click", function () { select(i, false); });
      strip.appendChild(b);
      return b;
    });
    function select(i, focus) {
      tabs.forEach(function (tab, j) {
        var on = i === j;
        tab.hidden = !on;
        buttons[j].setAttribute("aria-selected", on ? "true" : "false");
        buttons[j].tabIndex = on ? 0 : -1;
      });
      if (focus) buttons[i].focus();
    }
    strip.addEventListener("keydown", function (e) {
      var i = buttons.indexOf(document.activeElement);
      if (i < 0) return;
      var n = buttons.length, to = -1;
      if (e.key === "ArrowRight") to = (i + 1) % n;
      else if (e.key === "ArrowLeft") to = (i + n - 1) % n;
      else if (e.key === "Home") to = 0;
      else if (e.key === "End") to = n - 1;
      if (to < 0) return;
      e.preventDefault();
      select(to, true);
    });
    host.insertBefore(strip, host.firstChild);
    var first = 0;
    tabs.forEach(function (tab, i) { if (tab.hasAttribute("selected") && !first) first = i; });
    select(first, false);
  });

  define("norv-details", function () {
    var host = this;
    var authored = Array.prototype.filter.call(host.children, function (c) { return c.localName === "details"; })[0];
    if (authored) {
      var sync = function () { setState(host, authored.open ? "open" : "closed"); };
      authored.addEventListener("toggle", sync);
      sync();
      return;
    }
    var toggle = button(host.getAttribute("summary") || "Details");
    toggle.setAttribute("data-norv-role", "tools");
    function apply(open) {
      toggle.setAttribute("aria-expanded", open ? "true" : "false");
      setState(host, open ? "open" : "closed");
    }
    toggle.addEventListener("click", function () {
      var open = host.getAttribute("data-norv-state") !== "open";
      apply(open);
      if (open) Array.prototype.forEach.call(host.children, function (c) {
        if (c !== toggle) animate(c, [{ opacity: 0 }, { opacity: 1 }], 2, "enter");
      });
    });
    host.insertBefore(toggle, host.firstChild);
    apply(host.hasAttribute("open"));
  });

  define("norv-copy", function () {
    var host = this;
    var src = host.querySelector("pre, code");
    if (!src) return;
    var tools = part("div", "tools");
    var b = button("Copy", "Copy to the clipboard");
    b.addEventListener("click", function () { confirmCopy(b, src.textContent); });
    tools.appendChild(b);
    host.appendChild(tools);
  });

  define("norv-theme-toggle", function () {
    var host = this;
    var order = ["system", "light", "dark"];
    var b = button("");
    function stored() {
      try {
        var t = localStorage.getItem(THEME_KEY);
        return t === "light" || t === "dark" ? t : "system";
      } catch (e) { return "system"; }
    }
    function show(mode) {
      var root = document.documentElement;
      if (mode === "system") delete root.dataset.theme;
      else root.dataset.theme = mode;
      setState(host, mode);
      b.textContent = mode === "system" ? "Theme: system" : mode === "light" ? "Theme: light" : "Theme: dark";
      b.setAttribute("aria-label", "Colour theme, now " + mode + "; press to change");
    }
    b.addEventListener("click", function () {
      var next = order[(order.indexOf(stored()) + 1) % order.length];
      try {
        if (next === "system") localStorage.removeItem(THEME_KEY);
        else localStorage.setItem(THEME_KEY, next);
      } catch (e) { /* storage refused: the choice lasts for this page only */ }
      show(next);
    });
    window.addEventListener("storage", function (e) {
      if (e.key === THEME_KEY || e.key === null) show(stored());
    });
    host.appendChild(b);
    show(stored());
  });

  define("norv-search", function () {
    var host = this;
    var limit = parseInt(host.getAttribute("limit"), 10);
    if (!(limit > 0)) limit = 10;
    var field = document.createElement("input");
    field.type = "search";
    field.setAttribute("aria-label", host.getAttribute("label") || "Search this site");
    field.placeholder = host.getAttribute("placeholder") || "Search";
    field.autocomplete = "off";
    var status = part("p", "status");
    status.setAttribute("aria-live", "polite");
    var list = part("ul", "results");
    var docs = null, loading = null;
    function load() {
      if (loading) return loading;
      // The index comes from this site only: another origin or an inline document could
      // hand the field addresses to link.
      var authored = host.getAttribute("src");
      var src = authored ? siteAddress(authored, document.baseURI, false) : new URL("_norv/search.json", siteRoot).href;
      setState(host, "busy");
      loading = (src ? fetch(src, { credentials: "same-origin" }) : Promise.reject(new Error("index elsewhere"))).then(function (r) {
        if (!r.ok) throw new Error("status " + r.status);
        return r.json();
      }).then(function (index) {
        if (!index || index.v !== 1 || !Array.isArray(index.docs)) throw new Error("unknown index");
        docs = index.docs;
        host.removeAttribute("data-norv-state");
        if (index.more) status.textContent = "Search covers part of this site.";
        run();
      }, function () {
        setState(host, "off");
        status.textContent = "Search is not available right now.";
      });
      return loading;
    }
    function run() {
      while (list.firstChild) list.removeChild(list.firstChild);
      var q = field.value.trim().toLowerCase();
      if (!docs || !q) return;
      var first = [], second = [];
      docs.forEach(function (d) {
        var t = String(d.t || "").toLowerCase();
        if (t.indexOf(q) >= 0) first.push(d);
        else if ((String(d.d || "") + "\n" + String(d.x || "")).toLowerCase().indexOf(q) >= 0) second.push(d);
      });
      // "p" is a page path relative to the site root; a document with anything else is never linked.
      var hits = [];
      first.concat(second).forEach(function (d) {
        var href = typeof d.p === "string" ? siteAddress(d.p, siteRoot, true) : null;
        if (href !== null && hits.length < limit) hits.push({ doc: d, href: href });
      });
      hits.forEach(function (hit) {
        var d = hit.doc;
        var li = document.createElement("li");
        var a = document.createElement("a");
        a.href = hit.href;
        a.textContent = d.t || d.p || "Untitled";
        li.appendChild(a);
        if (d.d) {
          var p = document.createElement("p");
          p.textContent = d.d;
          li.appendChild(p);
        }
        list.appendChild(li);
      });
      status.textContent = hits.length ? "" : "Nothing found.";
    }
    field.addEventListener("focus", load, { once: true });
    field.addEventListener("input", run);
    host.appendChild(field);
    host.appendChild(status);
    host.appendChild(list);
  });

  define("norv-gallery", function () {
    var host = this;
    gridVars.call(host);
    var images = Array.prototype.filter.call(host.querySelectorAll("img"), function (img) { return !img.closest("a"); });
    if (!images.length) return;
    var dialog = document.createElement("dialog");
    var label = host.getAttribute("label");
    if (label) dialog.setAttribute("aria-label", label);
    var big = document.createElement("img");
    var bar = part("div", "tools");
    var prev = button("Previous", "Previous image"), next = button("Next", "Next image"), close = button("Close", "Close");
    bar.appendChild(prev); bar.appendChild(next); bar.appendChild(close);
    dialog.appendChild(big); dialog.appendChild(bar);
    host.appendChild(dialog);
    var at = 0;
    function show(i) {
      at = (i + images.length) % images.length;
      big.src = images[at].currentSrc || images[at].src;
      big.alt = images[at].alt || "";
      animate(big, [{ opacity: 0 }, { opacity: 1 }], 2, "enter");
    }
    images.forEach(function (img, i) {
      img.tabIndex = 0;
      function open() { show(i); if (dialog.showModal) dialog.showModal(); else dialog.setAttribute("open", ""); }
      img.addEventListener("click", open);
      img.addEventListener("keydown", function (e) { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); open(); } });
    });
    prev.addEventListener("click", function () { show(at - 1); });
    next.addEventListener("click", function () { show(at + 1); });
    close.addEventListener("click", function () { if (dialog.close) dialog.close(); else dialog.removeAttribute("open"); });
    dialog.addEventListener("keydown", function (e) {
      if (e.key === "ArrowLeft") show(at - 1);
      else if (e.key === "ArrowRight") show(at + 1);
    });
  }, { observed: ["min", "gap"], changed: gridVars });

  define("norv-chart", function () {
    var host = this;
    var plot = host.querySelector(".norv-chart-plot");
    var rows = Array.prototype.slice.call(host.querySelectorAll(".norv-chart-data tbody tr"));
    var head = Array.prototype.map.call(host.querySelectorAll(".norv-chart-data thead th"), function (th) { return th.textContent.trim(); });
    if (plot) {
      var marks = Array.prototype.slice.call(plot.querySelectorAll("[data-i]"));
      var tip = part("div", "tooltip");
      tip.hidden = true;
      var cross = part("div", "crosshair");
      cross.hidden = true;
      plot.appendChild(cross);
      plot.appendChild(tip);
      var describe = function (i) {
        var row = rows[i];
        if (!row) return "";
        return Array.prototype.map.call(row.children, function (cell, j) {
          return (head[j] ? head[j] + ": " : "") + cell.textContent.trim();
        }).join(", ");
      };
      var showAt = function (mark) {
        var i = parseInt(mark.getAttribute("data-i"), 10);
        var text = describe(i);
        if (!text) return;
        var box = plot.getBoundingClientRect(), r = mark.getBoundingClientRect();
        tip.textContent = text;
        tip.hidden = false;
        tip.style.left = (r.left - box.left + r.width / 2) + "px";
        tip.style.top = (r.top - box.top) + "px";
        cross.hidden = false;
        cross.style.left = (r.left - box.left + r.width / 2) + "px";
      };
      var hide = function () { tip.hidden = true; cross.hidden = true; };
      marks.forEach(function (m) {
        m.addEventListener("mouseenter", function () { showAt(m); });
        m.addEventListener("mouseleave", hide);
      });
      var walk = -1;
      plot.tabIndex = 0;
      plot.addEventListener("keydown", function (e) {
        if (!marks.length) return;
        if (e.key === "ArrowRight") walk = Math.min(marks.length - 1, walk + 1);
        else if (e.key === "ArrowLeft") walk = Math.max(0, walk - 1);
        else if (e.key === "Escape") { hide(); return; }
        else return;
        e.preventDefault();
        showAt(marks[walk]);
      });
      plot.addEventListener("blur", hide);
    }
    Array.prototype.forEach.call(host.querySelectorAll(".norv-chart-legend [data-series]"), function (item) {
      var series = item.getAttribute("data-series");
      item.tabIndex = 0;
      item.setAttribute("role", "switch");
      item.setAttribute("aria-checked", "true");
      function flip() {
        var off = item.getAttribute("data-norv-state") !== "off";
        if (off) setState(item, "off"); else item.removeAttribute("data-norv-state");
        item.setAttribute("aria-checked", off ? "false" : "true");
        Array.prototype.forEach.call(host.querySelectorAll('.norv-chart-plot [data-series="' + series.replace(/"/g, '\\"') + '"]'), function (el) {
          if (off) el.setAttribute("data-norv-state", "off"); else el.removeAttribute("data-norv-state");
          el.style.visibility = off ? "hidden" : "";
        });
      }
      item.addEventListener("click", flip);
      item.addEventListener("keydown", function (e) { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); flip(); } });
    });
  });

  define("norv-diagram", function () {
    var host = this;
    var svg = host.querySelector(".norv-diagram-view svg");
    if (!svg) return;
    var tools = part("div", "tools");
    var full = button("Full screen", "Show the diagram full screen");
    var copySvg = button("Copy SVG");
    tools.appendChild(full);
    tools.appendChild(copySvg);
    var src = host.querySelector(".norv-diagram-src pre, .norv-diagram-src code");
    if (src) {
      var copySrc = button("Copy source");
      copySrc.addEventListener("click", function () { confirmCopy(copySrc, src.textContent); });
      tools.appendChild(copySrc);
    }
    copySvg.addEventListener("click", function () {
      var shown = Array.prototype.filter.call(host.querySelectorAll(".norv-diagram-view svg"), function (s) { return s.getClientRects().length; })[0] || svg;
      confirmCopy(copySvg, new XMLSerializer().serializeToString(shown));
    });
    full.addEventListener("click", function () {
      var shown = Array.prototype.filter.call(host.querySelectorAll(".norv-diagram-view svg"), function (s) { return s.getClientRects().length; })[0] || svg;
      var overlay = part("div", "diagram-overlay");
      overlay.setAttribute("role", "dialog");
      overlay.setAttribute("aria-modal", "true");
      overlay.tabIndex = -1;
      overlay.appendChild(shown.cloneNode(true));
      var close = button("Close", "Close the full-screen view");
      overlay.appendChild(close);
      function done() {
        if (overlay.parentNode) overlay.parentNode.removeChild(overlay);
        document.removeEventListener("keydown", onKey);
        full.focus();
      }
      function onKey(e) { if (e.key === "Escape") done(); }
      close.addEventListener("click", done);
      overlay.addEventListener("click", function (e) { if (e.target === overlay) done(); });
      document.addEventListener("keydown", onKey);
      document.body.appendChild(overlay);
      animate(overlay, [{ opacity: 0 }, { opacity: 1 }], 2, "enter");
      close.focus();
    });
    host.appendChild(tools);
  });

  define("norv-form", function () {
    var host = this;
    var form = host.querySelector("form");
    if (!form) return;
    var name = host.getAttribute("name") || "";
    if (!form.getAttribute("method")) form.setAttribute("method", "post");
    var authored = form.getAttribute("action");
    // Answers are sent to this site's form path or another address inside the site, nowhere else.
    var target = authored ? siteAddress(authored, document.baseURI, false)
                          : new URL("_norv/form/" + encodeURIComponent(name), siteRoot).href;
    if (!authored) form.setAttribute("action", target);
    var status = part("p", "status");
    status.setAttribute("aria-live", "polite");
    form.appendChild(status);
    function say(text, state) {
      status.textContent = text;
      setState(status, state);
    }
    form.addEventListener("submit", function (e) {
      if (!window.fetch) return;
      e.preventDefault();
      if (!target) { say("This form does not send its answers to this site, so it is not sent.", "error"); return; }
      var body = new URLSearchParams();
      new FormData(form).forEach(function (v, k) { if (typeof v === "string") body.append(k, v); });
      setState(host, "busy");
      say("Sending…", "busy");
      fetch(target, {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body: body.toString()
      }).then(function (r) {
        // Read the answer to its end so the request is finished before the page moves on.
        return r.text().then(function () { return r; }, function () { return r; });
      }).then(function (r) {
        host.removeAttribute("data-norv-state");
        if (r.redirected) { window.location.assign(r.url); return; }
        if (r.ok) { form.reset(); say("Thank you, your answer was sent.", "ok"); return; }
        if (r.status === 404) say("This form is not taking answers.", "error");
        else if (r.status === 429) say("Too many answers were sent; please try again in a while.", "error");
        else if (r.status === 400 || r.status === 422) say("Some fields need another look before sending.", "error");
        else say("The answer could not be sent (status " + r.status + ").", "error");
      }, function () {
        host.removeAttribute("data-norv-state");
        say("The site could not be reached; check the connection and send again.", "error");
      });
    });
  });
})();

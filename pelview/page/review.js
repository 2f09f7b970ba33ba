// The review page's own script: the views, the zoom, the sorting, the
// filters and the moves through the pairs; the editor (editor.js) is set
// up last.  An ES module, joined with the modules it imports into the
// page's one inline script at build time (join_modules.cmake).
import { setUpEditor } from "./editor.js";

(function () {
  const body = document.body, root = document.documentElement;
  const controls = document.getElementById("controls");
  const pairs = document.getElementById("pairs");
  const rows = document.querySelector("#pair-table tbody");
  const zoomText = document.getElementById("zoom");
  const sliders = Array.from(pairs.querySelectorAll("input[type=range]"));
  const staged = Array.from(pairs.children).filter(f => f.querySelector("[data-stage]"));
  const views = ["2up", "swipe", "onion", "blink", "diff"];
  const kMinZoom = 1, kMaxZoom = 8, kBlinkMs = 500, kGap = 8, kTopGap = 8, kFigureGap = 16;
  let zoom = 1, zoomChosen = false, blinkTimer = 0;
  const size = (figure, name) => Number(figure.style.getPropertyValue("--" + name)) || 0;

  // ---- Which pair is in view, and the address that names it
  const shown = () => Array.from(pairs.children).filter(f => f.offsetParent !== null);
  const topLine = () => controls.getBoundingClientRect().bottom + kTopGap;
  // The first shown figure that reaches below the bar, if it is in the window.
  function currentFigure() {
    const line = controls.getBoundingClientRect().bottom;
    for (const figure of shown()) {
      const box = figure.getBoundingClientRect();
      if (box.bottom > line) return box.top < innerHeight ? figure : null;
    }
    return null;
  }
  // Not before the page is ready: the browser would take an address set
  // while the page loads for one to scroll to.
  function showAddress(figure) {
    if (figure && body.dataset.ready && location.hash !== "#" + figure.id)
      history.replaceState(null, "", "#" + figure.id);
  }
  function goTo(figure) {
    scrollTo(scrollX, scrollY + figure.getBoundingClientRect().top - topLine());
    if (location.hash !== "#" + figure.id) history.replaceState(null, "", "#" + figure.id);
  }
  // j and k: the next figure whose top lies below the line where goTo puts
  // one, and the last above it.
  function step(direction) {
    const line = topLine(), list = shown();
    const tops = list.map(f => f.getBoundingClientRect().top);
    let i = direction > 0 ? tops.findIndex(t => t > line + 1) : -1;
    if (direction < 0) for (let k = list.length - 1; k >= 0 && i < 0; k--) if (tops[k] < line - 1) i = k;
    if (i >= 0) goTo(list[i]);
  }
  // What changes the layout keeps the pair in view where it was.
  function keepInView(change) {
    const figure = currentFigure(), top = figure ? figure.getBoundingClientRect().top : 0;
    change();
    if (figure && figure.offsetParent !== null) scrollBy(0, figure.getBoundingClientRect().top - top);
    showAddress(currentFigure());
  }
  function openAddress() {
    const named = /^#pair-[0-9]{3}$/.test(location.hash) && document.getElementById(location.hash.slice(1));
    if (named && named.offsetParent !== null) goTo(named);
  }

  // ---- Zoom: whole factors, from the largest at which every pair fits
  function setZoom(factor, chosen) {
    zoom = Math.min(kMaxZoom, Math.max(kMinZoom, factor));
    zoomChosen = zoomChosen || chosen;
    root.style.setProperty("--z", String(zoom));
    body.dataset.zoom = String(zoom);
    zoomText.textContent = zoom + "\u00d7";
  }
  function fitZoom(view) {
    const figure = staged.find(f => f.offsetParent !== null);
    if (!figure) return zoom;
    const box = figure.getBoundingClientRect();
    const stage = figure.querySelector("[data-stage]").getBoundingClientRect();
    const roomWidth = root.clientWidth - 2 * (stage.left + scrollX);
    const roomHeight = innerHeight - controls.offsetHeight - kFigureGap - (box.height - stage.height);
    let fit = kMaxZoom;
    for (const f of staged) {
      const sw = size(f, "sw"), tw = size(f, "tw"), height = Math.max(size(f, "sh"), size(f, "th"));
      const width = view === "2up" ? sw + tw : Math.max(sw, tw), gap = view === "2up" ? kGap : 0;
      if (width > 0) fit = Math.min(fit, Math.floor((roomWidth - gap) / width));
      if (height > 0) fit = Math.min(fit, Math.floor(roomHeight / height));
    }
    return Math.max(kMinZoom, fit);
  }

  // ---- Views
  function flip() {
    body.dataset.phase = body.dataset.phase === "source" ? "target" : "source";
  }
  function setView(view) {
    clearInterval(blinkTimer);
    blinkTimer = 0;
    body.dataset.phase = "source";
    delete body.dataset.paused;
    if (view === "blink") blinkTimer = setInterval(flip, kBlinkMs);
    for (const b of controls.querySelectorAll("[data-view-button]"))
      b.setAttribute("aria-pressed", String(b.dataset.viewButton === view));
    keepInView(() => {
      body.dataset.view = view;
      if (!zoomChosen) setZoom(fitZoom(view), false);
    });
  }
  // The space bar in Blink view: stop, and show the other picture.
  function stepBlink() {
    clearInterval(blinkTimer);
    blinkTimer = 0;
    body.dataset.paused = "1";
    flip();
  }
  // One slider value for the page: the swipe cut, in whole image pixels of
  // each stage, and the onion skin's opacity.
  function setSlider(value) {
    root.style.setProperty("--opacity", String(value / 100));
    for (const input of sliders) input.value = String(value);
    for (const f of staged)
      f.style.setProperty("--cut", String(Math.round(value * Math.max(size(f, "sw"), size(f, "tw")) / 100)));
  }

  // ---- Sorting and filters, of the figures and the table alike
  const position = e => Number(e.dataset.position);
  // The share of a picture of no pixels is 0 of 1; shares compare exactly.
  const share = e => [Number(e.dataset.changed), Math.max(1, Number(e.dataset.total))];
  const byPosition = (a, b) => position(a) - position(b);
  const byShare = (a, b) => {
    const [ca, ta] = share(a), [cb, tb] = share(b);
    return cb * ta - ca * tb || byPosition(a, b);
  };
  function sortPairs(key) {
    keepInView(() => {
      for (const list of [pairs, rows]) {
        const items = Array.from(list.children).sort(key === "share" ? byShare : byPosition);
        for (const item of items) list.appendChild(item);
      }
    });
    for (const k of ["position", "share"])
      document.getElementById("sort-" + k).setAttribute("aria-pressed", String(k === key));
  }
  function filter(box, name) {
    box.addEventListener("change", () => keepInView(() => {
      if (box.checked) body.dataset[name] = "1";
      else delete body.dataset[name];
    }));
  }

  for (const b of controls.querySelectorAll("[data-view-button]"))
    b.addEventListener("click", () => setView(b.dataset.viewButton));
  document.getElementById("zoom-in").addEventListener("click", () => keepInView(() => setZoom(zoom + 1, true)));
  document.getElementById("zoom-out").addEventListener("click", () => keepInView(() => setZoom(zoom - 1, true)));
  document.getElementById("sort-position").addEventListener("click", () => sortPairs("position"));
  document.getElementById("sort-share").addEventListener("click", () => sortPairs("share"));
  filter(document.getElementById("only-changed"), "onlyChanged");
  const differing = document.getElementById("only-differing");
  if (differing) filter(differing, "onlyDiffering");
  for (const input of sliders) input.addEventListener("input", () => setSlider(Number(input.value)));

  document.addEventListener("keydown", event => {
    // The editor, when open, takes the keys.
    if (event.ctrlKey || event.metaKey || event.altKey || editor.isOpen()) return;
    const key = event.key, onSlider = event.target instanceof HTMLInputElement && event.target.type === "range";
    if (key >= "1" && key <= "5" && key.length === 1) setView(views[Number(key) - 1]);
    else if (key === "+" || key === "=") keepInView(() => setZoom(zoom + 1, true));
    else if (key === "-" || key === "_") keepInView(() => setZoom(zoom - 1, true));
    else if (key === "j" || key === "k") step(key === "j" ? 1 : -1);
    // Left and right step through the pairs unless they would scroll the
    // page sideways or move a slider.
    else if ((key === "ArrowRight" || key === "ArrowLeft") && !onSlider && root.scrollWidth <= root.clientWidth)
      step(key === "ArrowRight" ? 1 : -1);
    else if (key === " " && body.dataset.view === "blink") stepBlink();
    else if (key === "e") editor.openFigure(currentFigure());
    else return;
    event.preventDefault();
  });
  // A focused button would take the space bar's key-up for a click.
  document.addEventListener("keyup", event => {
    if (event.key === " " && body.dataset.view === "blink") event.preventDefault();
  });
  let scrolled = false;
  addEventListener("scroll", () => {
    if (scrolled) return;
    scrolled = true;
    requestAnimationFrame(() => {
      scrolled = false;
      showAddress(currentFigure());
    });
  }, { passive: true });
  addEventListener("hashchange", openAddress);
  addEventListener("resize", () => {
    root.style.setProperty("--header", controls.offsetHeight + kTopGap + "px");
    if (!zoomChosen) keepInView(() => setZoom(fitZoom(body.dataset.view), false));
  });

  const editor = setUpEditor({ zoom: () => zoom });
  history.scrollRestoration = "manual";
  root.style.setProperty("--header", controls.offsetHeight + kTopGap + "px");
  setSlider(50);
  setView("2up");
  openAddress();
  body.dataset.ready = "1";
})();

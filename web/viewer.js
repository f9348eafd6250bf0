// viewer.js - the full-size view: one picture at a time in a dialog over the page, fitted to the
// window at first; zoomed with the wheel, a pinch, the buttons or + - 0 1; moved by dragging or
// Shift + arrow keys; the previous and next picture of the grid with the arrow keys, a swipe or
// the buttons.
//
// The canvas holds the picture at its own size, one canvas pixel for each picture pixel; zoom and
// position are a CSS transform of it, so that zooming never decodes or copies the picture again.

const kMaxScale = 32;
const kZoomStep = 1.25;
const kPanStep = 64; // CSS pixels for each Shift + arrow key
const kSwipe = 60; // CSS pixels sideways that make a swipe on a fitted picture

export class Viewer {
  // `show(index)` draws picture `index` of `count()` on the canvas it is given and resolves with
  // {width, height, title, facts: () => text}, or null where it could not be shown (its card says
  // why).
  constructor(dialog, { count, show, texts }) {
    this.dialog = dialog;
    this.count = count;
    this.show = show;
    this.texts = texts;
    this.area = dialog.querySelector('.viewer-picture');
    this.canvas = dialog.querySelector('canvas');
    this.index = -1;
    this.scale = 1;
    this.x = 0;
    this.y = 0;
    this.pointers = new Map(); // pointerId -> {x, y} while pressed
    this.gesture = null;

    const on = (selector, handler) =>
      dialog.querySelector(selector).addEventListener('click', handler);
    on('.viewer-previous', () => this.step(-1));
    on('.viewer-next', () => this.step(1));
    on('.viewer-fit', () => this.fit());
    on('.viewer-actual', () => this.zoomTo(1));
    on('.viewer-zoom-in', () => this.zoomBy(kZoomStep));
    on('.viewer-zoom-out', () => this.zoomBy(1 / kZoomStep));
    on('.viewer-close', () => dialog.close());
    dialog.addEventListener('keydown', (event) => this.onKey(event));
    this.area.addEventListener('wheel', (event) => this.onWheel(event), { passive: false });
    this.area.addEventListener('pointerdown', (event) => this.onPointerDown(event));
    this.area.addEventListener('pointermove', (event) => this.onPointerMove(event));
    for (const type of ['pointerup', 'pointercancel']) {
      this.area.addEventListener(type, (event) => this.onPointerUp(event));
    }
    // a fitted picture stays fitted when the window changes size
    new ResizeObserver(() => this.fitted && this.fit()).observe(this.area);
  }

  async open(index) {
    if (!(await this.showPicture(index))) return;
    if (!this.dialog.open) this.dialog.showModal();
    this.fit();
  }

  async step(by) {
    const count = this.count();
    if (count < 2) return;
    await this.showPicture((this.index + by + count) % count);
    this.fit();
  }

  async showPicture(index) {
    const shown = await this.show(index, this.canvas);
    if (!shown) return false;
    this.index = index;
    this.picture = shown;
    this.showTexts();
    return true;
  }

  // The name, size and place of the picture, and the zoom, in the page's language.
  showTexts() {
    if (!this.picture) return;
    const t = this.texts();
    this.dialog.querySelector('.viewer-title').textContent = this.picture.title;
    this.canvas.setAttribute('aria-label', `${this.picture.title}, ${this.picture.facts()}`);
    this.dialog.querySelector('.viewer-facts').textContent =
      `${this.picture.facts()} · ${t.position(this.index + 1, this.count())}`;
    this.dialog.querySelector('.viewer-zoom').textContent = t.zoom(Math.round(this.scale * 100));
  }

  get view() {
    return { width: this.area.clientWidth, height: this.area.clientHeight };
  }

  fit() {
    const { width, height } = this.view;
    if (!this.picture || width === 0) return; // closed
    const scale = Math.min(width / this.picture.width, height / this.picture.height);
    this.place(Math.min(kMaxScale, scale), 0, 0);
    this.fitted = true;
  }

  zoomTo(scale) {
    const { width, height } = this.view;
    this.zoomAround(scale, width / 2, height / 2);
  }

  zoomBy(factor) {
    this.zoomTo(this.scale * factor);
  }

  // Zooms to `scale`, keeping the picture's point under (px, py) of the view where it is.
  zoomAround(scale, px, py) {
    const smallest = Math.min(1, this.fitScale());
    const next = Math.min(kMaxScale, Math.max(smallest, scale));
    const ratio = next / this.scale;
    this.place(next, px - (px - this.x) * ratio, py - (py - this.y) * ratio);
  }

  fitScale() {
    const { width, height } = this.view;
    return Math.min(width / this.picture.width, height / this.picture.height);
  }

  // Puts the picture at `scale` with its corner at (x, y), held so that a picture smaller than the
  // view is centred on it and a larger one leaves no empty margin.
  place(scale, x, y) {
    const { width, height } = this.view;
    const hold = (position, size, room) =>
      size <= room ? (room - size) / 2 : Math.min(0, Math.max(room - size, position));
    this.scale = scale;
    this.x = hold(x, this.picture.width * scale, width);
    this.y = hold(y, this.picture.height * scale, height);
    this.fitted = false;
    this.canvas.style.transform = `translate(${this.x}px, ${this.y}px) scale(${scale})`;
    // enlarged pixels stay sharp squares; a reduced picture is smoothed
    this.canvas.classList.toggle('enlarged', scale >= 1);
    this.area.classList.toggle('movable', this.canPan());
    this.showTexts();
  }

  canPan() {
    const { width, height } = this.view;
    const { picture, scale } = this;
    return picture.width * scale > width + 0.5 || picture.height * scale > height + 0.5;
  }

  pan(dx, dy) {
    this.place(this.scale, this.x + dx, this.y + dy);
  }

  onKey(event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const keys = {
      ArrowLeft: () => (event.shiftKey ? this.pan(kPanStep, 0) : this.step(-1)),
      ArrowRight: () => (event.shiftKey ? this.pan(-kPanStep, 0) : this.step(1)),
      ArrowUp: () => event.shiftKey && this.pan(0, kPanStep),
      ArrowDown: () => event.shiftKey && this.pan(0, -kPanStep),
      '+': () => this.zoomBy(kZoomStep),
      '=': () => this.zoomBy(kZoomStep),
      '-': () => this.zoomBy(1 / kZoomStep),
      0: () => this.fit(),
      1: () => this.zoomTo(1),
    };
    const action = keys[event.key];
    // arrow keys on a focused button still step and pan: the bar has nothing to scroll
    if (!action) return;
    event.preventDefault();
    action();
  }

  onWheel(event) {
    event.preventDefault();
    const box = this.area.getBoundingClientRect();
    // a pinch on a touchpad comes as a wheel with Ctrl; its steps are finer
    const speed = event.ctrlKey ? 0.01 : 0.002;
    const delta = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? event.deltaY * 16 : event.deltaY;
    const factor = Math.exp(-delta * speed);
    this.zoomAround(this.scale * factor, event.clientX - box.left, event.clientY - box.top);
  }

  onPointerDown(event) {
    this.area.setPointerCapture(event.pointerId);
    this.pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    this.gesture = this.startGesture();
  }

  // One pointer pans a picture larger than the view, or swipes a fitted one; two pinch.
  startGesture() {
    const points = [...this.pointers.values()];
    if (points.length === 1) {
      return { kind: 'drag', start: { ...points[0] }, last: { ...points[0] } };
    }
    const [a, b] = points;
    return {
      kind: 'pinch',
      distance: Math.hypot(a.x - b.x, a.y - b.y),
      scale: this.scale,
    };
  }

  onPointerMove(event) {
    if (!this.pointers.has(event.pointerId) || !this.gesture) return;
    this.pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    const points = [...this.pointers.values()];
    if (this.gesture.kind === 'drag' && points.length === 1) {
      const [point] = points;
      if (this.canPan()) this.pan(point.x - this.gesture.last.x, point.y - this.gesture.last.y);
      this.gesture.last = { ...point };
    } else if (this.gesture.kind === 'pinch' && points.length >= 2) {
      const [a, b] = points;
      const box = this.area.getBoundingClientRect();
      const distance = Math.hypot(a.x - b.x, a.y - b.y);
      this.zoomAround(
        (this.gesture.scale * distance) / Math.max(1, this.gesture.distance),
        (a.x + b.x) / 2 - box.left,
        (a.y + b.y) / 2 - box.top,
      );
    }
  }

  onPointerUp(event) {
    const gesture = this.gesture;
    this.pointers.delete(event.pointerId);
    this.gesture = this.pointers.size ? this.startGesture() : null;
    if (gesture?.kind !== 'drag' || this.pointers.size || this.canPan()) return;
    const dx = event.clientX - gesture.start.x;
    const dy = event.clientY - gesture.start.y;
    if (Math.abs(dx) > kSwipe && Math.abs(dx) > 2 * Math.abs(dy)) this.step(dx < 0 ? 1 : -1);
  }
}

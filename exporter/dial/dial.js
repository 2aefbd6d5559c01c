// SPDX-License-Identifier: MIT
// The dial of qd3250, live from the exporter's event stream. The screen is drawn as the
// program draws it: console text in a grid of 80 x 30 cells of 8 x 16 pixels, whose
// characters stay until written over, and a needle per encoder from the dial's centre.
'use strict';

const COLUMNS = 80;
const ROWS = 30;
const CENTRE_X = 320;
const CENTRE_Y = 240;
const NEEDLE_LENGTH = 200.0;
const COLOURS = ['#FF5555', '#5555FF', '#55FF55', '#FFFF55'];  // light red, blue, green, yellow
const SVG = 'http://www.w3.org/2000/svg';

const screen = document.getElementById('screen');
const status = document.getElementById('status');
const textLayer = document.getElementById('text');
const needleLayer = document.getElementById('needles');

// The text layer: what each cell holds, and one <text> per row.
const cells = Array.from({ length: ROWS }, () => new Array(COLUMNS).fill(' '));
const rowElements = [];
for (let row = 0; row < ROWS; row++) {
  const element = document.createElementNS(SVG, 'text');
  element.setAttribute('x', '0');
  element.setAttribute('y', String(16 * row + 12));
  element.setAttribute('lengthAdjust', 'spacingAndGlyphs');
  textLayer.appendChild(element);
  rowElements.push(element);
}

// As gotoxy and printf put text: from (column, row), both from 1, over what was there.
function put(column, row, text) {
  for (let i = 0; i < text.length && column - 1 + i < COLUMNS; i++) cells[row - 1][column - 1 + i] = text[i];
  const line = cells[row - 1].join('').replace(/ +$/, '');
  const element = rowElements[row - 1];
  element.textContent = line;
  if (line.length > 0) element.setAttribute('textLength', String(8 * line.length));
  else element.removeAttribute('textLength');
}

const needles = COLOURS.map((colour) => {
  const line = document.createElementNS(SVG, 'line');
  line.setAttribute('stroke', colour);
  line.setAttribute('x1', String(CENTRE_X));
  line.setAttribute('y1', String(CENTRE_Y));
  line.setAttribute('x2', String(CENTRE_X));
  line.setAttribute('y2', String(CENTRE_Y + NEEDLE_LENGTH));
  needleLayer.appendChild(line);  // encoder 4 last, on top, as the program draws them
  return line;
});

// The needle's tip for count p with c counts per revolution, truncated as the program does.
function tip(p, c) {
  if (c === 0) return [0, NEEDLE_LENGTH];
  const theta = p * Math.PI * 2.0 / c;
  return [Math.trunc(Math.sin(theta) * NEEDLE_LENGTH), Math.trunc(Math.cos(theta) * NEEDLE_LENGTH)];
}

function show(reading) {
  const c = Math.imul(reading.resolution, reading.multiplier);  // signed 32-bit, as the program's
  reading.counters.forEach((counter, i) => {
    const n = i + 1;
    put(2, 4 * n + 7, String(counter.count).padStart(11));
    put(2, 4 * n + 8, counter.angle.toFixed(2).padStart(7) + ' deg');
    put(2, 4 * n + 9, counter.speed.toFixed(1).padStart(7) + ' RPM');
    const [dx, dy] = tip(counter.count, c);
    needles[i].setAttribute('x2', String(CENTRE_X + dx));
    needles[i].setAttribute('y2', String(CENTRE_Y + dy));
  });
  put(28, 3, String(reading.multiplier));
}

// `kind`: live, down (no card, or no exporter) or ended; only a picture no longer fed is dimmed.
function tell(text, kind, stale) {
  status.textContent = text;
  status.className = kind;
  screen.classList.toggle('stale', stale);
}

put(1, 1, document.body.dataset.title);
put(1, 2, '(Esc) to quit');
put(1, 3, '(M) toggle multiplier  M = 4');
put(1, 4, '(R)eset counters');

let passes = 0;
function connect() {
  const events = new EventSource('/events');
  events.onopen = () => tell('live', 'live', false);
  events.onmessage = (event) => {
    const reading = JSON.parse(event.data);
    show(reading);
    passes = reading.pass;
    if (reading.up) tell(`live: pass ${passes}`, 'live', false);
    else tell(`pass ${passes}: the card does not answer`, 'down', true);
  };
  events.addEventListener('end', () => {
    events.close();
    tell(`the session ended after pass ${passes}`, 'ended', false);
  });
  events.onerror = () => {
    tell('disconnected: reconnecting', 'down', true);
    // Refused outright (too many watchers, say), the stream does not come back by itself.
    if (events.readyState === EventSource.CLOSED) setTimeout(connect, 5000);
  };
}
connect();

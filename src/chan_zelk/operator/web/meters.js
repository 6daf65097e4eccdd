// What the links sound like, drawn: a level meter per link (receive and
// transmit, RMS bar and held peak), a graph per link of its last ten
// minutes, and the frequency response of the chain being edited, each on a
// canvas of the browser's own. The page (page.js) hands over what it polls
// and says when the section or its settings change; everything drawn comes
// from the module's own endpoints beside the page. Text goes onto a canvas
// with fillText or into elements as text, never as markup.
'use strict';

const ZelkMeters = (function () {
	const API = new URL('api/', document.baseURI).pathname;
	const FLOOR_DB = -60; // the meters' and the graphs' bottom, in dBFS
	const HISTORY_MS = 2000;
	// The meters move four times a second; the table itself once.
	const LEVELS_MS = 250;
	const SECONDS = 600;
	const RESPONSE_DB = 24; // the response plot spans +-24 dB
	const colours = { rms: '#2e7d32', peak: '#111', rx: '#1565c0', tx: '#ef6c00', loss: '#c62828', air: '#fff3c4', grid: '#ddd', curve: '#6a1b9a' };

	const history = new Map(); // channel -> { section, samples: [] }
	let newest = 0; // the newest second the page holds
	let nowS = 0;
	let historyTimer = null;
	let levelsTimer = null;
	let levelsBusy = false;
	let bandsHz = null;
	let responseFor = '';

	async function get(path) {
		const r = await fetch(API + path, { credentials: 'same-origin', cache: 'no-store', redirect: 'error' });
		if (!r.ok)
			throw new Error('the server answered ' + r.status);
		return r.json();
	}

	function canvas(cls, width, height) {
		const c = document.createElement('canvas');
		c.className = cls;
		c.width = width;
		c.height = height;
		return c;
	}

	// x of a level on a bar of width w.
	function levelX(db, w) {
		const v = Math.max(FLOOR_DB, Math.min(0, Number(db)));
		return Math.round(w * (v - FLOOR_DB) / -FLOOR_DB);
	}

	// ---- the meters, one canvas per link: RX above, TX below

	function drawMeter(c, levels) {
		const g = c.getContext('2d');
		const labelW = 22, w = c.width - labelW, h = c.height / 2;
		g.clearRect(0, 0, c.width, c.height);
		g.font = '10px sans-serif';
		[['RX', levels && levels.rx], ['TX', levels && levels.tx]].forEach(([name, l], i) => {
			const y = i * h;
			g.fillStyle = '#444';
			g.fillText(name, 2, y + h - 3);
			g.fillStyle = '#eee';
			g.fillRect(labelW, y + 1, w, h - 2);
			if (!l)
				return;
			g.fillStyle = colours.rms;
			g.fillRect(labelW, y + 1, levelX(l.rms, w), h - 2);
			g.fillStyle = colours.peak;
			g.fillRect(labelW + Math.max(0, levelX(l.peak, w) - 2), y + 1, 2, h - 2);
		});
		c.title = levels ? 'RX ' + levels.rx.rms.toFixed(1) + ' / ' + levels.rx.peak.toFixed(1) + ' dBFS, TX ' +
			levels.tx.rms.toFixed(1) + ' / ' + levels.tx.peak.toFixed(1) + ' dBFS (RMS / peak)' : '';
	}

	// The last talks heard on a link, newest first, as lines of text.
	function heardCell(heard) {
		const cell = document.createElement('td');
		cell.className = 'heard';
		for (const t of (Array.isArray(heard) ? heard : []).slice(0, 3)) {
			const line = document.createElement('div');
			line.textContent = String(t.callsign) + ' on ' + t.tg + ', ' + t.ended_s_ago + ' s ago for ' + t.seconds + ' s';
			cell.appendChild(line);
		}
		return cell;
	}

	// Adds a meter and the last talks heard to each row of the links table
	// the page just built.
	function links(rows, body) {
		Array.from(body.rows).forEach((tr, i) => {
			const cell = document.createElement('td');
			const c = canvas('meter', 160, 24);
			c.dataset.channel = String(rows[i].channel);
			drawMeter(c, rows[i].levels);
			cell.appendChild(c);
			tr.append(cell, heardCell(rows[i].heard));
		});
	}

	// Between the table's refreshes, the meters alone follow the levels.
	async function pollLevels() {
		if (levelsBusy)
			return;
		levelsBusy = true;
		try {
			const a = await get('status');
			for (const r of Array.isArray(a.links) ? a.links : [])
				for (const c of document.querySelectorAll('canvas.meter'))
					if (c.dataset.channel === String(r.channel))
						drawMeter(c, r.levels);
		} catch (e) {
			// The links table says when the server does not answer.
		} finally {
			levelsBusy = false;
		}
	}

	// ---- the history: one graph per link of its last ten minutes

	async function pollHistory() {
		try {
			const a = await get('history?since=' + newest);
			nowS = a.now_s;
			const seen = new Set();
			for (const l of a.links) {
				const channel = String(l.channel);
				seen.add(channel);
				if (!history.has(channel))
					history.set(channel, { section: String(l.section), samples: [] });
				const h = history.get(channel);
				for (const s of l.samples) {
					h.samples.push(s);
					newest = Math.max(newest, s[0]);
				}
				while (h.samples.length && h.samples[0][0] <= nowS - SECONDS)
					h.samples.shift();
			}
			for (const channel of Array.from(history.keys()))
				if (!seen.has(channel))
					history.delete(channel);
			drawGraphs();
		} catch (e) {
			// The links table says when the server does not answer.
		}
	}

	// A sample's fields, as the endpoint names them.
	const F = { second: 0, played: 1, lost: 2, late: 3, concealed: 4, rx_rms: 9, rx_peak: 10, tx_rms: 11, flags: 13 };

	function drawGraph(c, samples) {
		const g = c.getContext('2d');
		const w = c.width, h = c.height;
		const x = (second) => Math.round(w - (nowS - second) * w / SECONDS);
		const y = (db) => Math.round(h - levelX(db, h));
		g.clearRect(0, 0, w, h);
		g.strokeStyle = colours.grid;
		for (let m = 1; m < 10; m++)
			g.strokeRect(w * m / 10, 0, 0, h);
		for (const s of samples) {
			const sx = x(s[F.second]);
			if (s[F.flags] & 3) {
				g.fillStyle = colours.air;
				g.fillRect(sx - 1, 0, 1, h);
			}
			const bad = s[F.lost] + s[F.concealed];
			if (bad > 0) {
				g.fillStyle = colours.loss;
				g.fillRect(sx - 1, h - Math.max(2, Math.round(h * bad / Math.max(50, s[F.played]))), 1, h);
			}
		}
		for (const [field, colour] of [[F.rx_rms, colours.rx], [F.tx_rms, colours.tx]]) {
			g.fillStyle = colour;
			for (const s of samples)
				if (s[field] > FLOOR_DB)
					g.fillRect(x(s[F.second]) - 1, y(s[field]) - 1, 1, 2);
		}
	}

	function drawGraphs() {
		const box = document.getElementById('graphs');
		if (!box)
			return;
		const have = new Map(Array.from(box.children).map((d) => [d.dataset.channel, d]));
		for (const [channel, h] of history) {
			let div = have.get(channel);
			if (!div) {
				div = document.createElement('div');
				div.className = 'graph';
				div.dataset.channel = channel;
				const title = document.createElement('div');
				title.textContent = channel + ' (' + h.section + '): RX and TX RMS level, loss and concealment, on the air';
				div.append(title, canvas('history', SECONDS, 80));
				box.appendChild(div);
			}
			have.delete(channel);
			drawGraph(div.querySelector('canvas'), h.samples);
		}
		for (const div of have.values())
			div.remove();
	}

	function start() {
		stop();
		pollHistory();
		historyTimer = setInterval(pollHistory, HISTORY_MS);
		levelsTimer = setInterval(pollLevels, LEVELS_MS);
	}

	function stop() {
		if (historyTimer)
			clearInterval(historyTimer);
		if (levelsTimer)
			clearInterval(levelsTimer);
		historyTimer = levelsTimer = null;
	}

	// ---- the chain's response, per direction of the section edited

	function hzLabel(hz) {
		return hz >= 1000 ? (hz / 1000).toFixed(hz % 1000 ? 1 : 0) + ' kHz' : Math.round(hz) + ' Hz';
	}

	function drawResponse(c, a, dir) {
		const g = c.getContext('2d');
		const w = c.width, h = c.height, lo = Math.log(a.hz[0]), span = Math.log(a.hz[a.hz.length - 1]) - lo;
		const x = (hz) => Math.round(w * (Math.log(hz) - lo) / span);
		const y = (db) => Math.round(h / 2 - Math.max(-RESPONSE_DB, Math.min(RESPONSE_DB, db)) * (h / 2 - 12) / RESPONSE_DB);
		g.clearRect(0, 0, w, h);
		g.strokeStyle = colours.grid;
		g.strokeRect(0, y(0), w, 0);
		g.font = '9px sans-serif';
		g.fillStyle = '#666';
		let labelled = -Infinity;
		for (const b of a.bands_hz) {
			g.strokeRect(x(b), 0, 0, h - 10);
			// Bands close together on the log scale keep the first label.
			if (x(b) - labelled < 24)
				continue;
			g.fillText(String(b >= 1000 ? (b / 1000).toFixed(1) + 'k' : b), Math.min(w - 18, x(b) + 1), h - 1);
			labelled = x(b);
		}
		g.fillText('+' + RESPONSE_DB + ' dB', 1, 9);
		const d = a[dir];
		g.strokeStyle = colours.curve;
		g.lineWidth = 2;
		g.beginPath();
		a.hz.forEach((hz, i) => (i ? g.lineTo : g.moveTo).call(g, x(hz), y(d.db[i])));
		g.stroke();
		g.lineWidth = 1;
		c.title = dir.toUpperCase() + ' response (' + d.source + (d.measured ? ', plug-ins measured' : '') +
			(d.complete ? '' : ', a plug-in did not load') + ')';
	}

	function labelBands() {
		if (!bandsHz)
			return;
		for (const dir of ['rx', 'tx'])
			bandsHz.forEach((hz, b) => {
				const input = document.getElementById(dir + '-eq-' + b);
				const name = input && input.parentElement.querySelector('span.name');
				if (name)
					name.textContent = 'EQ ' + hzLabel(hz) + ' dB';
			});
	}

	async function response(section) {
		responseFor = section;
		if (!section)
			return;
		try {
			const a = await get('response?section=' + encodeURIComponent(section));
			if (section !== responseFor)
				return;
			bandsHz = a.bands_hz;
			labelBands();
			for (const dir of ['rx', 'tx']) {
				const c = document.getElementById(dir + '-response');
				if (c)
					drawResponse(c, a, dir);
			}
		} catch (e) {
			// Drawn again at the next change.
		}
	}

	return { links: links, start: start, stop: stop, response: response, labelBands: labelBands };
})();

// The links at a glance and a live audio-chain editor, over the module's
// own endpoints beside this page (api/), behind a login of its own.
// Everything a server or a reflector sends is put into the page as text,
// never as markup.
'use strict';

(function () {
	const API = new URL('api/', document.baseURI).pathname;
	const REFRESH_MS = 1000;
	// The driver lets a live override lapse 30 s after its last set.
	const RESEND_MS = 20000;
	const SEND_DELAY_MS = 150;
	const BANDS = 7;

	const $ = (id) => document.getElementById(id);
	let catalogue = [];
	let pollTimer = null;
	let polling = false;
	const sections = new Map(); // section -> { rx, tx, live, sentAt, block }
	let sendTimer = null;
	// The session's change token: the cookie goes with any request the
	// browser sends here, but a page of another site cannot read an answer
	// to learn this. It lives only here, never in the page, its address or
	// storage.
	let token = '';
	let mayTune = false;

	function notice(text, error) {
		const n = $('notice');
		n.textContent = text;
		n.className = error ? 'error' : 'ok';
	}

	function make(tag, text, cls) {
		const e = document.createElement(tag);
		if (text !== undefined)
			e.textContent = String(text);
		if (cls)
			e.className = cls;
		return e;
	}

	// One endpoint: a GET, or a POST with a JSON body and the token. The
	// answer's JSON with its status; a lapsed session ends the page's login.
	async function call(path, body) {
		const init = { credentials: 'same-origin', cache: 'no-store', redirect: 'error' };
		if (body !== undefined) {
			init.method = 'POST';
			init.headers = { 'Content-Type': 'application/json', 'X-Zelk-Token': token };
			init.body = JSON.stringify(body);
		}
		const r = await fetch(API + path, init);
		let answer = {};
		try {
			answer = await r.json();
		} catch (e) {
			throw new Error('the server answered ' + r.status + ' ' + r.statusText);
		}
		if (r.status === 401 && path !== 'login' && path !== 'session')
			lostSession(answer.error || 'not logged in');
		return { status: r.status, ok: r.ok, answer: answer };
	}

	function refusal(a) {
		return a.answer.error || ('the server answered ' + a.status);
	}

	// ---- logging in and out

	function showLoggedIn(session) {
		const on = !!session;
		token = on ? session.token : '';
		mayTune = on && session.role === 'tune';
		$('login').hidden = on;
		$('main').hidden = !on;
		$('logout').hidden = !on;
		$('who').textContent = on ? 'logged in as ' + session.user + ' (' + session.role + ')' : '';
		$('watch-only').hidden = !on || mayTune;
		for (const id of ['clear'])
			$(id).disabled = !mayTune;
		if (on)
			selectSection();
	}

	async function start(session) {
		showLoggedIn(session);
		await loadCatalogue();
		selectSection();
		startPolling();
	}

	async function login(ev) {
		ev.preventDefault();
		const user = $('username').value;
		const secret = $('secret').value;
		$('secret').value = '';
		try {
			const a = await call('login', { user: user, secret: secret });
			if (!a.ok) {
				notice('Login refused: ' + refusal(a), true);
				return;
			}
			notice('Logged in.', false);
			await start(a.answer);
		} catch (e) {
			notice('Login failed: ' + e.message, true);
		}
	}

	async function logout() {
		stopPolling();
		try {
			await call('logout', {});
		} catch (e) {
			// The session lapses on the server in any case once unused.
		}
		showLoggedIn(null);
		notice('Logged out.', false);
	}

	function lostSession(message) {
		stopPolling();
		showLoggedIn(null);
		notice('Not logged in: ' + message, true);
	}

	// A page opened again goes on with the session its cookie names.
	async function resume() {
		try {
			const a = await call('session');
			if (a.ok)
				await start(a.answer);
		} catch (e) {
			// Not logged in: the form is there.
		}
	}

	// ---- the links table

	function startPolling() {
		stopPolling();
		refresh();
		pollTimer = setInterval(refresh, REFRESH_MS);
		ZelkMeters.start();
	}

	function stopPolling() {
		if (pollTimer)
			clearInterval(pollTimer);
		pollTimer = null;
		ZelkMeters.stop();
	}

	async function refresh() {
		if (polling)
			return;
		polling = true;
		try {
			const a = await call('status');
			if (!a.ok) {
				if (a.status !== 401)
					notice('Link status refused: ' + refusal(a), true);
				return;
			}
			showLinks(Array.isArray(a.answer.links) ? a.answer.links : []);
			resendDue();
		} catch (e) {
			notice('Link status failed: ' + e.message, true);
		} finally {
			polling = false;
		}
	}

	const COLUMNS = [
		['section'], ['channel'], ['state'], ['tg'], ['talker'], ['loss_percent', true], ['late_percent', true],
		['concealed_percent', true], ['jitter_ms', true], ['delay_ms', true],
	];

	function shown(v) {
		return v === null || v === undefined ? '' : String(v);
	}

	function showLinks(rows) {
		const body = $('links').tBodies[0];
		const fresh = document.createElement('tbody');
		for (const r of rows) {
			const tr = document.createElement('tr');
			tr.dataset.channel = shown(r.channel);
			const light = make('span', undefined, r.talker ? 'light on' : 'light');
			light.title = r.talker ? 'on air' : 'quiet';
			const cell = make('td');
			cell.appendChild(light);
			tr.appendChild(cell);
			for (const [key, num] of COLUMNS) {
				const v = key.endsWith('_percent') && typeof r[key] === 'number' ? r[key].toFixed(1) : shown(r[key]);
				tr.appendChild(make('td', v, num ? 'num' : key));
			}
			const ovr = r.override === null || r.override === undefined ? '' : shown(r.override);
			const lapses = r.override_lapses_s;
			tr.appendChild(make('td', ovr + (ovr && lapses !== null && lapses !== undefined ? ' (lapses in ' + lapses + ' s)' : ''), 'override'));
			fresh.appendChild(tr);
		}
		ZelkMeters.links(rows, fresh);
		body.replaceWith(fresh);
		offerSections(rows.map((r) => shown(r.section)));
	}

	function offerSections(names) {
		const select = $('section');
		const have = Array.from(select.options).map((o) => o.value);
		for (const name of names) {
			if (have.includes(name))
				continue;
			select.appendChild(new Option(name, name));
			have.push(name);
		}
		if (select.value && !sections.has(select.value))
			selectSection();
	}

	// ---- the audio chain

	function freshDirection() {
		return { gain: 0, agc: false, agc_target: 8000, lim: -1, eq_on: false, eq: new Array(BANDS).fill(0), ladspa: [] };
	}

	function current() {
		const name = $('section').value;
		if (!name)
			return null;
		if (!sections.has(name))
			sections.set(name, { rx: freshDirection(), tx: freshDirection(), live: false, sentAt: 0, block: [] });
		return sections.get(name);
	}

	function slider(dir, id, label, min, max, step, value, onInput) {
		const row = make('label', undefined, 'row');
		row.appendChild(make('span', label, 'name'));
		const input = document.createElement('input');
		input.type = 'range';
		input.id = dir + '-' + id;
		input.min = min;
		input.max = max;
		input.step = step;
		input.value = value;
		input.disabled = !mayTune;
		const out = make('output', value);
		input.addEventListener('input', () => {
			out.textContent = input.value;
			onInput(Number(input.value));
			scheduleSend();
		});
		row.append(input, out);
		return row;
	}

	function checkbox(dir, id, label, value, onChange) {
		const row = make('label', undefined, 'row');
		row.appendChild(make('span', label, 'name'));
		const input = document.createElement('input');
		input.type = 'checkbox';
		input.id = dir + '-' + id;
		input.checked = value;
		input.disabled = !mayTune;
		input.addEventListener('change', () => {
			onChange(input.checked);
			scheduleSend();
		});
		row.appendChild(input);
		return row;
	}

	function usable(plugin) {
		return plugin.mono;
	}

	function plugin(label) {
		return catalogue.find((p) => p.label === label);
	}

	function showDirection(dir, d) {
		const box = $(dir);
		while (box.children.length > 1)
			box.lastChild.remove();
		box.appendChild(slider(dir, 'gain', 'Gain dB', -20, 20, 1, d.gain, (v) => { d.gain = v; }));
		box.appendChild(checkbox(dir, 'agc', 'AGC', d.agc, (v) => { d.agc = v; }));
		box.appendChild(slider(dir, 'agc_target', 'AGC target', 1000, 20000, 100, d.agc_target, (v) => { d.agc_target = v; }));
		box.appendChild(slider(dir, 'lim', 'Limiter dB', -20, 0, 0.5, d.lim, (v) => { d.lim = v; }));
		box.appendChild(checkbox(dir, 'eq_on', 'EQ on', d.eq_on, (v) => { d.eq_on = v; }));
		for (let b = 0; b < BANDS; b++)
			box.appendChild(slider(dir, 'eq-' + b, 'EQ band ' + (b + 1) + ' dB', -12, 12, 1, d.eq[b], (v) => { d.eq[b] = v; }));

		const add = make('div', undefined, 'row');
		const pick = document.createElement('select');
		pick.id = dir + '-plugin';
		for (const p of catalogue.filter(usable))
			pick.appendChild(new Option(p.name + ' (' + p.label + ')', p.label));
		const button = make('button', 'Add plug-in');
		button.type = 'button';
		button.id = dir + '-add';
		button.disabled = !mayTune;
		pick.disabled = !mayTune;
		button.addEventListener('click', () => {
			const p = plugin(pick.value);
			if (!p)
				return;
			d.ladspa.push({ label: p.label, values: p.controls.map((c) => c.def) });
			showDirection(dir, d);
			scheduleSend();
		});
		add.append(pick, button);
		box.appendChild(add);

		d.ladspa.forEach((el, i) => {
			const p = plugin(el.label);
			const div = make('div', undefined, 'plugin');
			div.appendChild(make('div', p ? p.name + ' (' + el.label + ')' : el.label, 'plugin-title'));
			const remove = make('button', 'Remove');
			remove.type = 'button';
			remove.id = dir + '-remove-' + i;
			remove.disabled = !mayTune;
			remove.addEventListener('click', () => {
				d.ladspa.splice(i, 1);
				showDirection(dir, d);
				scheduleSend();
			});
			div.appendChild(remove);
			(p ? p.controls : []).forEach((c, k) => {
				const step = c.integer || c.toggled ? 1 : (c.max - c.min) / 100;
				div.appendChild(slider(dir, 'ladspa-' + i + '-' + k, c.name, c.min, c.max, step, el.values[k],
					(v) => { el.values[k] = v; }));
			});
			box.appendChild(div);
		});
	}

	function selectSection() {
		const s = current();
		if (!s)
			return;
		showDirection('rx', s.rx);
		showDirection('tx', s.tx);
		ZelkMeters.labelBands();
		ZelkMeters.response($('section').value);
		$('ignored').replaceChildren();
		$('block').hidden = true;
		$('live').textContent = s.live ? 'override in force' : 'configured settings';
	}

	// A chain element as the driver reads it: label[:v1,v2,...].
	function chainText(d) {
		return d.ladspa.map((el) => el.label + (el.values.length
			? ':' + el.values.map((v) => Number(Number(v).toPrecision(6))).join(',') : '')).join('|');
	}

	function words(prefix, d) {
		const w = [
			prefix + '_gain=' + d.gain, prefix + '_agc=' + (d.agc ? 1 : 0), prefix + '_agc_target=' + d.agc_target,
			prefix + '_lim=' + d.lim, prefix + '_eq_on=' + (d.eq_on ? 1 : 0), prefix + '_eq=' + d.eq.join(','),
		];
		if (d.ladspa.length)
			w.push(prefix + '_ladspa=' + chainText(d));
		return w;
	}

	function scheduleSend() {
		if (!mayTune)
			return;
		if (sendTimer)
			clearTimeout(sendTimer);
		sendTimer = setTimeout(() => { sendTimer = null; send($('section').value); }, SEND_DELAY_MS);
	}

	function showIgnored(list) {
		const ul = $('ignored');
		ul.replaceChildren();
		for (const line of list)
			ul.appendChild(make('li', line, 'error'));
	}

	async function send(name) {
		const s = sections.get(name);
		if (!s || !mayTune)
			return;
		s.sentAt = Date.now();
		try {
			const set = words('rx', s.rx).concat(words('tx', s.tx)).join(' ');
			const a = await call('eq', { section: name, set: set });
			if (!a.ok) {
				notice('Change refused: ' + refusal(a), true);
				return;
			}
			if (name === $('section').value)
				showIgnored(Array.isArray(a.answer.ignored) ? a.answer.ignored : []);
			if (!a.answer.ok) {
				notice('Change refused: ' + shown(a.answer.message), true);
				return;
			}
			s.live = true;
			s.block = Array.isArray(a.answer.block) ? a.answer.block.map(shown) : [];
			notice(shown(a.answer.message), false);
			if (name === $('section').value) {
				$('live').textContent = 'override in force';
				ZelkMeters.response(name);
			}
		} catch (e) {
			notice('Change failed: ' + e.message, true);
		}
	}

	// Keeps every override this page set in force while it is open.
	function resendDue() {
		const now = Date.now();
		for (const [name, s] of sections)
			if (s.live && now - s.sentAt >= RESEND_MS)
				send(name);
	}

	async function clearOverride() {
		const name = $('section').value;
		const s = sections.get(name);
		if (!name || !mayTune)
			return;
		if (s)
			s.live = false;
		try {
			const a = await call('eq', { section: name, clear: true });
			if (!a.ok || !a.answer.ok) {
				notice('Clear refused: ' + (a.ok ? shown(a.answer.message) : refusal(a)), true);
				return;
			}
			notice(shown(a.answer.message), false);
			$('live').textContent = 'configured settings';
			ZelkMeters.response(name);
		} catch (e) {
			notice('Clear failed: ' + e.message, true);
		}
	}

	function copyBlock() {
		const s = current();
		const pre = $('block');
		if (!s || !s.block.length) {
			notice('Nothing applied yet: change a setting first.', true);
			return;
		}
		pre.textContent = s.block.join('\n') + '\n';
		pre.hidden = false;
		if (navigator.clipboard)
			navigator.clipboard.writeText(pre.textContent).catch(() => {});
	}

	async function loadCatalogue() {
		try {
			const a = await call('ladspa');
			if (!a.ok) {
				notice('Plug-in list refused: ' + refusal(a), true);
				return;
			}
			catalogue = Array.isArray(a.answer.plugins) ? a.answer.plugins : [];
		} catch (e) {
			notice('Plug-in list failed: ' + e.message, true);
		}
	}

	document.addEventListener('DOMContentLoaded', () => {
		$('login').addEventListener('submit', login);
		$('logout').addEventListener('click', logout);
		$('section').addEventListener('change', selectSection);
		$('clear').addEventListener('click', clearOverride);
		$('copy').addEventListener('click', copyBlock);
		resume();
	});
})();

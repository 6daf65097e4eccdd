// The links at a glance and a live audio-chain editor, over the PBX's
// manager interface on the server that served this page. Everything a
// server or a reflector sends is put into the page as text, never as markup.
'use strict';

(function () {
	// The manager sits beside the page's own directory on the same server.
	const RAWMAN = new URL('../rawman', document.baseURI).pathname;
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
	// The driver's change token: a link from another site can make the
	// browser send the session cookie, but cannot read an answer to learn
	// this. It lives only here, never in the page, its address or storage.
	let token = '';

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

	// An answer of the manager: blocks of "Key: value" lines.
	function parse(text) {
		return text.split('\r\n\r\n').filter((b) => b.trim() !== '').map((b) => {
			const lines = [];
			for (const line of b.split('\r\n')) {
				const colon = line.indexOf(':');
				if (colon > 0)
					lines.push([line.slice(0, colon), line.slice(colon + 1).replace(/^ /, '')]);
			}
			return {
				get: (k) => { const l = lines.find((x) => x[0] === k); return l ? l[1] : ''; },
				all: (k) => lines.filter((x) => x[0] === k).map((x) => x[1]),
			};
		});
	}

	async function action(params) {
		const query = new URLSearchParams(params).toString();
		const r = await fetch(RAWMAN + '?' + query, { credentials: 'same-origin', cache: 'no-store' });
		if (!r.ok)
			throw new Error('the server answered ' + r.status + ' ' + r.statusText);
		const blocks = parse(await r.text());
		if (!blocks.length)
			throw new Error('the server sent an empty answer');
		return blocks;
	}

	function refused(first) {
		return first.get('Response') !== 'Success';
	}

	// A ZelkEq without Section, Set or Clear answers the token; an account
	// that may not change gets its refusal, shown when it tries to.
	async function loadToken() {
		try {
			const a = await action({ action: 'ZelkEq' });
			token = refused(a[0]) ? '' : a[0].get('Token');
		} catch (e) {
			token = '';
		}
	}

	// A change with the token; a token refused (the module was loaded
	// again since) is fetched anew and the change sent once more.
	async function change(params) {
		let a = await action(Object.assign({ Token: token }, params));
		if (refused(a[0]) && a[0].get('Message').startsWith('Token is')) {
			await loadToken();
			a = await action(Object.assign({ Token: token }, params));
		}
		return a;
	}

	// ---- logging in and out

	function showLoggedIn(on, user) {
		if (!on)
			token = '';
		$('login').hidden = on;
		$('main').hidden = !on;
		$('logoff').hidden = !on;
		$('who').textContent = on ? 'logged in as ' + user : '';
	}

	async function login(ev) {
		ev.preventDefault();
		const user = $('username').value;
		try {
			const a = await action({ action: 'Login', username: user, secret: $('secret').value });
			$('secret').value = '';
			if (refused(a[0])) {
				notice('Login refused: ' + a[0].get('Message'), true);
				return;
			}
			notice('Logged in.', false);
			showLoggedIn(true, user);
			await loadToken();
			await loadCatalogue();
			startPolling();
		} catch (e) {
			notice('Login failed: ' + e.message, true);
		}
	}

	async function logoff() {
		stopPolling();
		try {
			await action({ action: 'Logoff' });
		} catch (e) {
			// The session ends on the server in any case once unused.
		}
		showLoggedIn(false, '');
		notice('Logged off.', false);
	}

	function lostSession(message) {
		stopPolling();
		showLoggedIn(false, '');
		notice('Not logged in: ' + message, true);
	}

	// ---- the links table

	function startPolling() {
		stopPolling();
		refresh();
		pollTimer = setInterval(refresh, REFRESH_MS);
	}

	function stopPolling() {
		if (pollTimer)
			clearInterval(pollTimer);
		pollTimer = null;
	}

	async function refresh() {
		if (polling)
			return;
		polling = true;
		try {
			const a = await action({ action: 'ZelkStatus' });
			if (refused(a[0])) {
				if (a[0].get('Message') === 'Permission denied')
					lostSession(a[0].get('Message'));
				else
					notice('Link status refused: ' + a[0].get('Message'), true);
				return;
			}
			showLinks(a.filter((b) => b.get('Event') === 'ZelkLinkStatus'));
			resendDue();
		} catch (e) {
			notice('Link status failed: ' + e.message, true);
		} finally {
			polling = false;
		}
	}

	const COLUMNS = [
		['Section'], ['Channel'], ['State'], ['TG'], ['Talker'], ['LossPercent', true], ['LatePercent', true],
		['ConcealedPercent', true], ['JitterMs', true], ['DelayMs', true],
	];

	function showLinks(rows) {
		const body = $('links').tBodies[0];
		const fresh = document.createElement('tbody');
		for (const r of rows) {
			const tr = document.createElement('tr');
			tr.dataset.channel = r.get('Channel');
			const light = make('span', undefined, r.get('Talker') ? 'light on' : 'light');
			light.title = r.get('Talker') ? 'on air' : 'quiet';
			const cell = make('td');
			cell.appendChild(light);
			tr.appendChild(cell);
			for (const [key, num] of COLUMNS)
				tr.appendChild(make('td', r.get(key), num ? 'num' : key.toLowerCase()));
			const ovr = r.get('Override');
			const lapses = r.get('OverrideLapses');
			tr.appendChild(make('td', ovr === 'none' ? '' : ovr + (lapses ? ' (lapses in ' + lapses + ' s)' : ''), 'override'));
			fresh.appendChild(tr);
		}
		body.replaceWith(fresh);
		offerSections(rows.map((r) => r.get('Section')));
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
		if (!s)
			return;
		s.sentAt = Date.now();
		try {
			const set = words('rx', s.rx).concat(words('tx', s.tx)).join(' ');
			const a = await change({ action: 'ZelkEq', Section: name, Set: set });
			if (name === $('section').value)
				showIgnored(a[0].all('Ignored'));
			if (refused(a[0])) {
				notice('Change refused: ' + a[0].get('Message'), true);
				return;
			}
			s.live = true;
			s.block = a[0].all('Block');
			notice(a[0].get('Message'), false);
			if (name === $('section').value)
				$('live').textContent = 'override in force';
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
		if (!name)
			return;
		if (s)
			s.live = false;
		try {
			const a = await change({ action: 'ZelkEq', Section: name, Clear: 'yes' });
			if (refused(a[0])) {
				notice('Clear refused: ' + a[0].get('Message'), true);
				return;
			}
			notice(a[0].get('Message'), false);
			$('live').textContent = 'configured settings';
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
			const a = await action({ action: 'ZelkLadspaList' });
			if (refused(a[0])) {
				notice('Plug-in list refused: ' + a[0].get('Message'), true);
				return;
			}
			const list = JSON.parse(a[0].get('JSON'));
			catalogue = Array.isArray(list) ? list : [];
		} catch (e) {
			notice('Plug-in list failed: ' + e.message, true);
		}
	}

	document.addEventListener('DOMContentLoaded', () => {
		$('login').addEventListener('submit', login);
		$('logoff').addEventListener('click', logoff);
		$('section').addEventListener('change', selectSection);
		$('clear').addEventListener('click', clearOverride);
		$('copy').addEventListener('click', copyBlock);
	});
})();
